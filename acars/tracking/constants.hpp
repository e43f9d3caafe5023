#pragma once
// Every threshold of flight tracking, in one place; the code cites them by name.
#include <array>

namespace acars::tracking {

// A stretch without simulator data longer than this is a gap (paused or untracked time).
inline constexpr double DISCONNECT_SECONDS = 20;
inline constexpr double APPROACH_AGL_FT = 3000;
inline constexpr double TAKEOFF_MIN_SPEED_KT = 40;
// A slow lift-off: airborne from 20 to 2,000 ft above ground for 5 s.
inline constexpr double HOVER_TAKEOFF_AGL_FT = 20;
inline constexpr double HOVER_TAKEOFF_MAX_AGL_FT = 2000;
inline constexpr double HOVER_TAKEOFF_SECONDS = 5;
inline constexpr double MIN_AIRBORNE_SECONDS = 60;
inline constexpr double TOUCHDOWN_MIN_SPEED_KT = 30;
inline constexpr double TOUCHDOWN_MAX_AGE_S = 3.0;
inline constexpr double SLOW_TOUCHDOWN_AGE_S = 1.5;
inline constexpr double SLOW_TOUCHDOWN_AGL_FT = 50;
inline constexpr double SLOW_TOUCHDOWN_SLOWED_KT = 15;
inline constexpr double PARKED_SECONDS = 10;
inline constexpr double BOUNCE_SECONDS = 10;
inline constexpr double SPOILERS_AT_TOUCHDOWN_SECONDS = 5;
inline constexpr double BOUNCE_MIN_FT = 1.5;
inline constexpr double BOUNCE_MIN_SECONDS = 0.5;
// Agreement between the simulator's touchdown rate and the sampled one.
inline constexpr double SIM_TD_AGREE_FPM = 50;
inline constexpr double SIM_TD_SOFTER_SHARE = 0.3;
inline constexpr double SIM_TD_SOFTER_MAX_FPM = 100;
inline constexpr double SIM_TD_EXACT_SHARE = 0.5;
inline constexpr double SIM_TD_SOFTER_SECONDS = 1.0;
// Speed limit below 10,000 ft: flagged above 260 kt indicated below 9,800 ft.
inline constexpr double SPEED_LIMIT_KT = 250;
inline constexpr double SPEED_LIMIT_BELOW_FT = 10000;
inline constexpr double SPEED_MARGIN_KT = 10;
inline constexpr double SPEED_LIMIT_MARGIN_FT = 200;
inline constexpr double PHASE_SETTLE_SECONDS = 20;
inline constexpr double SETTLE_SECONDS = 30;
inline constexpr double SWITCH_STEADY_SECONDS = 2;
inline constexpr double TAXI_START_SECONDS = 5;
inline constexpr double PUSH_START_SECONDS = 3;
inline constexpr double BRAKE_STUCK_KT = 5;
inline constexpr double BRAKE_STUCK_SECONDS = 10;
inline constexpr double AGL_OFFSET_MAX_FT = 30;
// Below 100 ft the flight loop samples every 0.025 s.
inline constexpr double FAST_SAMPLE_AGL_FT = 100;
inline constexpr double FAST_SAMPLE_SECONDS = 0.025;
inline constexpr double MOVE_MIN_M = 5;
inline constexpr double ROLL_START_KT = 30;
inline constexpr double TAXI_IN_KT = 40;
inline constexpr double SWITCH_CHECK_AGL_FT = 1500;
inline constexpr double ROLL_CONFIRM_KT = 50;
inline constexpr double ROLL_REARM_KT = 20;
inline constexpr double RTO_MIN_KT = 60;
inline constexpr double RTO_CHECK_KT = 100;
inline constexpr double DESCENT_HYSTERESIS_FT = 400;
inline constexpr double PLAN_BAND_FT = 500;
inline constexpr double HOLD_SPAN_FT = 600;
inline constexpr double FINAL_AGL_FT = 2000;
inline constexpr double GO_AROUND_CLEAR_FT = 5000;
inline constexpr double GO_AROUND_SECONDS = 5;
inline constexpr double GO_AROUND_GAIN_FT = 150;
inline constexpr double TOD_CONFIRM_FT = 5000;
inline constexpr double TOD_CONFIRM_SECONDS = 600;
inline constexpr double STEP_DOWN_SECONDS = 120;
// Far from the arrival: more than 3 nm per 1,000 ft plus 40 nm.
inline constexpr double TOD_NM_PER_1000_FT = 3;
inline constexpr double TOD_MARGIN_NM = 40;
inline constexpr double LOW_LEVEL_SECONDS = 300;
inline constexpr double LOW_LEVEL_AGL_FT = 3000;
inline constexpr double ATC_LEVEL_SECONDS = 600;
inline constexpr double APPROACH_RANGE_NM = 30;
inline constexpr double CRASH_TOUCHDOWN_KT = 250;
inline constexpr double IMPACT_DECEL_KT_S = 25;
inline constexpr double IMPACT_WINDOW_S = 0.9;
inline constexpr double IMPACT_GAP_S = 5;
inline constexpr double IMPACT_MIN_KT = 40;
inline constexpr double IMPACT_MOVE_MARGIN_NM = 2.0;
inline constexpr double IMPACT_CONFIRM_KT = 10;
// Plausible taxi burn: 300 kg plus 100 kg a minute.
inline constexpr double TAXI_BURN_KG_MIN = 100;
inline constexpr double TAXI_BURN_MARGIN_KG = 300;
inline constexpr double LEVEL_SETTLE_SECONDS = 60;
inline constexpr double LEVEL_BAND_FT = 300;
inline constexpr double LEVEL_DRIFT_FPM = 150;
// Default stabilised-approach gates, ft above the runway, highest first.
inline constexpr std::array<double, 2> APPROACH_GATES = {1000, 500};
inline constexpr double GATE_RANGE_NM = 10;
inline constexpr double FINAL_ALIGN_DEG = 30;
inline constexpr double MAX_SINK_FPM = 1000;
inline constexpr double MIN_LANDING_FLAPS = 0.3;
inline constexpr double SPEED_GATE_MAX_FT = 1000;
inline constexpr double SPEEDBRAKE_LOW_FT = 1000;
inline constexpr double SPEEDBRAKE_OUT = 0.1;
inline constexpr double SPEEDBRAKE_HOLD_SECONDS = 3;
inline constexpr double G_WINDOW_SECONDS = 3;
inline constexpr double CONTACT_G_SECONDS = 1.0;
inline constexpr double MAX_BANK_DEG = 35;
inline constexpr double BANK_RESET_DEG = 30;
inline constexpr double TAXI_LIMIT_KT = 30;
inline constexpr double TAXI_SUSTAINED_S = 8;
inline constexpr double TAXI_IN_SLOW_KT = 25;
inline constexpr double TAXI_IN_JUDGED_S = 60;
inline constexpr double TAXI_ACCEL_KT = 8;
inline constexpr double LIGHTS_HIGH_FT = 11500;
// Cruise needs 3,000 ft above the highest booked airport within 40 nm.
inline constexpr double HIGH_FIELD_CLEAR_FT = 3000;
inline constexpr double HIGH_FIELD_RANGE_NM = 40;
inline constexpr double PRESSURE_LEVELS_FT = 10000;
inline constexpr double PRESSURE_SANE_FT = 3000;
inline constexpr double PRESSURE_HYSTERESIS_FT = 500;
inline constexpr double TRANSITION_DROP_FT = 500;
inline constexpr double TRANSITION_LEVEL_BAND_FT = 100;
// A fuel change counts above max(100 kg, 3 % of the fuel).
inline constexpr double REFUEL_KG = 100;
inline constexpr double SIM_FIG_NEAR_DEG = 3.0;
// Track point every 10 s, every 1 s below 2,000 ft above ground.
inline constexpr double TRACK_INTERVAL = 10;
inline constexpr double TRACK_INTERVAL_LOW = 1;
inline constexpr double LOW_AGL_FT = 2000;
inline constexpr int MAX_TOUCHDOWNS = 20;
inline constexpr int MAX_TRACK = 5000;
inline constexpr double THIN_SECONDS = 30;
inline constexpr double MISSED_LANDING_SECONDS = 20;
inline constexpr int AIRCRAFT_CHANGE_READS = 3;
inline constexpr double AIRCRAFT_CHANGE_SECONDS = 20;
// Reach of a position jump: max(speeds, 40 kt) x rate x 1.5 x time + 3 nm.
inline constexpr double JUMP_FACTOR = 1.5;
inline constexpr double JUMP_MARGIN_NM = 3.0;
inline constexpr double JUMP_MIN_SPEED_KT = 40.0;

static_assert(APPROACH_GATES[0] > APPROACH_GATES[1], "gates run highest first");
static_assert(PRESSURE_LEVELS_FT - PRESSURE_HYSTERESIS_FT == 9500);
static_assert(SPEED_LIMIT_BELOW_FT - SPEED_LIMIT_MARGIN_FT == 9800);
static_assert(SPEED_LIMIT_KT + SPEED_MARGIN_KT == 260);

}  // namespace acars::tracking
