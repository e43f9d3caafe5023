#pragma once
// The timers both front ends run over the controller: how soon and how often each fires.
#include <chrono>

namespace acars::flight::schedule {

using std::chrono::milliseconds;

inline constexpr milliseconds kRefreshEvery{60'000};  // the bookings
inline constexpr milliseconds kProbeFirst{1'500};     // the simulator probe
inline constexpr milliseconds kProbeEvery{20'000};
inline constexpr milliseconds kUpdateFirst{4'000};  // the update check
inline constexpr milliseconds kUpdateEvery{21'600'000};
inline constexpr milliseconds kCleanupAgain{30'000};  // the flight log's clean-up
inline constexpr milliseconds kOtherSignIn{500};      // a sign-in another copy started
inline constexpr milliseconds kCrashOffer{3'000};     // the report of a crash before

// For a front end whose timers count in seconds.
constexpr double seconds(milliseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace acars::flight::schedule
