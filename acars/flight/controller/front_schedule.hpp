#pragma once
// The timers both front ends run over the controller: how soon and how often each fires, in
// seconds.

namespace acars::flight::schedule {

inline constexpr double kRefreshEveryS = 60;  // the bookings
inline constexpr double kProbeFirstS = 1.5;   // the simulator probe
inline constexpr double kProbeEveryS = 20;
inline constexpr double kProbeRetryS = 1;          // after a probe asked for that found none
inline constexpr double kProbeAfterChoiceS = 0.2;  // after the pilot chose another simulator
inline constexpr double kProbeAfterFlightS = 0.5;  // after a flight ended
inline constexpr double kQuietEveryS = 1;          // the check for a simulator gone quiet
inline constexpr double kUpdateFirstS = 4;         // the update check
inline constexpr double kUpdateEveryS = 21'600;
inline constexpr double kCleanupAgainS = 30;  // the flight log's clean-up
inline constexpr double kOtherSignInS = 0.5;  // a sign-in another copy started
inline constexpr double kCrashOfferS = 3;     // the report of a crash before

}  // namespace acars::flight::schedule
