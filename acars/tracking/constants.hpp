#pragma once
// Every threshold of flight tracking, in one place; the code cites them by name.
#include <array>

namespace acars::tracking {

// A stretch without simulator data longer than this is a gap (paused or untracked time).
inline constexpr double kDisconnectS = 20;
inline constexpr double kApproachAglFt = 3000;
inline constexpr double kTakeoffMinSpeedKt = 40;
// A slow lift-off: airborne from 20 to 2,000 ft above ground for 5 s.
inline constexpr double kHoverTakeoffAglFt = 20;
inline constexpr double kHoverTakeoffMaxAglFt = 2000;
inline constexpr double kHoverTakeoffS = 5;
inline constexpr double kMinAirborneS = 60;
inline constexpr double kTouchdownMinSpeedKt = 30;
inline constexpr double kTouchdownMaxAgeS = 3.0;
inline constexpr double kSlowTouchdownAgeS = 1.5;
inline constexpr double kSlowTouchdownAglFt = 50;
inline constexpr double kSlowTouchdownSlowedKt = 15;
inline constexpr double kParkedS = 10;
inline constexpr double kBounceS = 10;
inline constexpr double kSpoilersAtTouchdownS = 5;
inline constexpr double kBounceMinFt = 1.5;
inline constexpr double kBounceMinS = 0.5;
// Agreement between the simulator's touchdown rate and the sampled one.
inline constexpr double kSimTdAgreeFpm = 50;
inline constexpr double kSimTdSofterShare = 0.3;
inline constexpr double kSimTdSofterMaxFpm = 100;
inline constexpr double kSimTdExactShare = 0.5;
inline constexpr double kSimTdSofterS = 1.0;
// Speed limit below 10,000 ft: flagged above 260 kt indicated below 9,800 ft.
inline constexpr double kSpeedLimitKt = 250;
inline constexpr double kSpeedLimitBelowFt = 10000;
inline constexpr double kSpeedMarginKt = 10;
inline constexpr double kSpeedLimitMarginFt = 200;
inline constexpr double kPhaseSettleS = 20;
inline constexpr double kSettleS = 30;
inline constexpr double kSwitchSteadyS = 2;
inline constexpr double kTaxiStartS = 5;
inline constexpr double kPushStartS = 3;
inline constexpr double kBrakeStuckKt = 5;
inline constexpr double kBrakeStuckS = 10;
inline constexpr double kAglOffsetMaxFt = 30;
// Below 100 ft the flight loop samples every 0.025 s.
inline constexpr double kFastSampleAglFt = 100;
inline constexpr double kFastSampleS = 0.025;
inline constexpr double kMoveMinM = 5;
inline constexpr double kRollStartKt = 30;
inline constexpr double kTaxiInKt = 40;
inline constexpr double kSwitchCheckAglFt = 1500;
inline constexpr double kRollConfirmKt = 50;
inline constexpr double kRollRearmKt = 20;
inline constexpr double kRtoMinKt = 60;
inline constexpr double kRtoCheckKt = 100;
inline constexpr double kDescentHysteresisFt = 400;
inline constexpr double kPlanBandFt = 500;
inline constexpr double kHoldSpanFt = 600;
inline constexpr double kFinalAglFt = 2000;
inline constexpr double kGoAroundClearFt = 5000;
inline constexpr double kGoAroundS = 5;
inline constexpr double kGoAroundGainFt = 150;
inline constexpr double kTodConfirmFt = 5000;
inline constexpr double kTodConfirmS = 600;
inline constexpr double kStepDownS = 120;
// Far from the arrival: more than 3 nm per 1,000 ft plus 40 nm.
inline constexpr double kTodNmPer1000Ft = 3;
inline constexpr double kTodMarginNm = 40;
inline constexpr double kLowLevelS = 300;
inline constexpr double kLowLevelAglFt = 3000;
inline constexpr double kAtcLevelS = 600;
inline constexpr double kApproachRangeNm = 30;
inline constexpr double kCrashTouchdownKt = 250;
inline constexpr double kImpactDecelKtS = 25;
inline constexpr double kImpactWindowS = 0.9;
inline constexpr double kImpactGapS = 5;
inline constexpr double kImpactMinKt = 40;
inline constexpr double kImpactMoveMarginNm = 2.0;
inline constexpr double kImpactConfirmKt = 10;
// Plausible taxi burn: 300 kg plus 100 kg a minute.
inline constexpr double kTaxiBurnKgMin = 100;
inline constexpr double kTaxiBurnMarginKg = 300;
inline constexpr double kLevelSettleS = 60;
inline constexpr double kLevelBandFt = 300;
inline constexpr double kLevelDriftFpm = 150;
// Default stabilised-approach gates, ft above the runway, highest first.
inline constexpr std::array<double, 2> kApproachGates = {1000, 500};
inline constexpr double kGateRangeNm = 10;
inline constexpr double kFinalAlignDeg = 30;
inline constexpr double kMaxSinkFpm = 1000;
inline constexpr double kMinLandingFlaps = 0.3;
inline constexpr double kSpeedGateMaxFt = 1000;
inline constexpr double kSpeedbrakeLowFt = 1000;
inline constexpr double kSpeedbrakeOut = 0.1;
inline constexpr double kSpeedbrakeHoldS = 3;
inline constexpr double kGWindowS = 3;
inline constexpr double kContactGS = 1.0;
inline constexpr double kMaxBankDeg = 35;
inline constexpr double kBankResetDeg = 30;
inline constexpr double kTaxiLimitKt = 30;
inline constexpr double kTaxiSustainedS = 8;
inline constexpr double kTaxiInSlowKt = 25;
inline constexpr double kTaxiInJudgedS = 60;
inline constexpr double kTaxiAccelKt = 8;
inline constexpr double kLightsHighFt = 11500;
// Cruise needs 3,000 ft above the highest booked airport within 40 nm.
inline constexpr double kHighFieldClearFt = 3000;
inline constexpr double kHighFieldRangeNm = 40;
inline constexpr double kPressureLevelsFt = 10000;
inline constexpr double kPressureSaneFt = 3000;
inline constexpr double kPressureHysteresisFt = 500;
inline constexpr double kTransitionDropFt = 500;
inline constexpr double kTransitionLevelBandFt = 100;
// A fuel change counts above max(100 kg, 3 % of the fuel).
inline constexpr double kRefuelKg = 100;
inline constexpr double kSimFigNearDeg = 3.0;
// Track point every 10 s, every 1 s below 2,000 ft above ground.
inline constexpr double kTrackInterval = 10;
inline constexpr double kTrackIntervalLow = 1;
inline constexpr double kLowAglFt = 2000;
inline constexpr int kMaxTouchdowns = 20;
inline constexpr int kMaxTrack = 5000;
inline constexpr double kThinS = 30;
inline constexpr double kMissedLandingS = 20;
inline constexpr int kAircraftChangeReads = 3;
inline constexpr double kAircraftChangeS = 20;
// Reach of a position jump: max(speeds, 40 kt) x rate x 1.5 x time + 3 nm.
inline constexpr double kJumpFactor = 1.5;
inline constexpr double kJumpMarginNm = 3.0;
inline constexpr double kJumpMinSpeedKt = 40.0;

static_assert(kApproachGates[0] > kApproachGates[1], "gates run highest first");
static_assert(kPressureLevelsFt - kPressureHysteresisFt == 9500);
static_assert(kSpeedLimitBelowFt - kSpeedLimitMarginFt == 9800);
static_assert(kSpeedLimitKt + kSpeedMarginKt == 260);

}  // namespace acars::tracking
