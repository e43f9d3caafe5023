#pragma once
// Program identity and the crew-centre addresses fixed when the program is built.
#include <array>
#include <string_view>

#include "acars/base/build_settings.hpp"

namespace acars::base {

// The version text, dotted decimal numbers.
inline constexpr std::string_view kAppVersion = ACARS_APP_VERSION;

// The build identifier: 12 lower-case hex digits of the source revision, a
// hyphen and 11 decimal digits (the revision's commit time); zeros without git.
extern const std::string_view kBuild;

// The default crew-centre base address: https, no trailing slash.
inline constexpr std::string_view kDefaultUrl = ACARS_DEFAULT_URL;

// The two former crew-centre base addresses, lower case; read as kDefaultUrl.
inline constexpr std::array<std::string_view, 2> kOldUrls{ACARS_OLD_URL_1, ACARS_OLD_URL_2};

// The about box's two lines (keys of the translation tables); the credit line is followed by a
// heart in kHeartColor.
inline constexpr std::string_view kCopyrightLine = "© 2026 Norvane. All rights reserved.";
inline constexpr std::string_view kCreditLine = "Made for pilots, by pilots, with";
inline constexpr std::string_view kHeart = "❤";
inline constexpr std::string_view kHeartColor = "#ef4444";

}  // namespace acars::base
