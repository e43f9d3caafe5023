#pragma once
// Add-on switch readers: one reader per channel that can read an aircraft's own
// variables, and the set of readers that serves one matched profile during a flight.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/aircraft/lvars.hpp"
#include "acars/aircraft/mobiflight.hpp"
#include "acars/aircraft/profiles.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"

namespace acars::aircraft {

// What one reader knows of one variable; 0 is never a status.
enum class ReadingStatus : std::uint8_t {
  kOk = 1,  // a value is at hand
  kWait,    // no value yet, one may come
  kFailed,  // this reader will not give this variable
};

// The state of one variable in one reader; only `ok` carries a value.
struct ReadingState {
  ReadingStatus status = ReadingStatus::kWait;
  double value = 0.0;
};

// One channel that reads add-on variables. A failure of a reader never stops tracking:
// the set of readers swallows what these throw.
class AddonReader {
 public:
  virtual ~AddonReader() = default;
  // Fixed text naming the reader in reports and notices.
  virtual std::string_view label() const = 0;
  // Takes fresh values from the channel; `often` matters only to readers that poll slowly.
  virtual void refresh(bool often) = 0;
  // The state and value of one variable.
  virtual ReadingState state(std::string_view name) const = 0;
  // What stops the reader, in short English; empty when nothing does.
  virtual std::string problem() const = 0;
  // Releases the channel's connection where the reader holds one.
  virtual void close() = 0;
};

// The readers of one matched profile, in priority order.
class Readers {
 public:
  virtual ~Readers() = default;
  // The profile's variable names, sorted.
  virtual std::vector<std::string> names() const = 0;
  // Appends a reader after those added before.
  virtual void add(std::unique_ptr<AddonReader> reader) = 0;
  // Refreshes every reader, swallowing their failures.
  virtual void refresh(bool often) = 0;
  // Name to finite value, from the first reader whose state for the name is good.
  virtual AddonValues values() = 0;
  // Once, no sooner than 60 s after the start, the line naming switches no reader could read.
  virtual std::optional<std::string> notice() = 0;
  // The `addon` record of the PIREP's set-up.
  virtual Json report() const = 0;
  // Closes every reader, swallowing failures.
  virtual void close() = 0;
};

// A reader set that reads nothing: no names, no values, no notice. A reader handed to it is
// closed at once (its failure swallowed) and dropped, so no connection is left open. `on`
// tells whether add-on reading was switched on, which its report keeps.
class NoReaders final : public Readers {
 public:
  explicit NoReaders(bool on = false) : on_(on) {}
  std::vector<std::string> names() const override { return {}; }
  void add(std::unique_ptr<AddonReader> reader) override;
  void refresh(bool) override {}
  AddonValues values() override { return {}; }
  std::optional<std::string> notice() override { return std::nullopt; }
  // {"on": on, "readers": {}, "switches": {}}.
  Json report() const override;
  void close() override {}

 private:
  bool on_;
};

// ---------------------------------------------------------------- the readers

inline constexpr double kNoticeAfterS = 60;
inline constexpr double kFsuipcEveryS = 15;
inline constexpr double kFsuipcOftenS = 3;
inline constexpr std::string_view kNotReported = "not reported";
inline constexpr std::string_view kSimulatorWord = "simulator";

// The English label of a switch key in the notice.
struct SwitchLabel {
  std::string_view key;
  std::string_view label;
};
inline constexpr std::array<SwitchLabel, 27> kLabels{{
    {"beacon", "Beacon"},
    {"strobes", "Strobe lights"},
    {"landing_lights", "Landing lights"},
    {"nav_lights", "Nav lights"},
    {"taxi_lights", "Taxi lights"},
    {"pitot_heat", "Pitot heat"},
    {"seatbelts", "Seat belt sign"},
    {"transponder", "Transponder"},
    {"parking_brake", "Parking brake"},
    {"spoilers_armed", "Ground spoilers"},
    {"gear_down", "Gear lever"},
    {"ap_on", "Autopilot"},
    {"at_on", "Autothrottle"},
    {"apu_running", "APU"},
    {"wing_lights", "Wing lights"},
    {"turnoff_lights", "Runway turnoff lights"},
    {"eng_anti_ice", "Engine anti-ice"},
    {"wing_anti_ice", "Wing anti-ice"},
    {"autobrake_on", "Autobrake"},
    {"apu_bleed", "APU bleed"},
    {"packs", "Packs"},
    {"fuel_pumps", "Fuel pumps"},
    {"doors_open", "Doors"},
    {"eng_start", "Engine start switches"},
    {"altimeter_std", "Altimeter STD"},
    {"tcas_on", "TCAS"},
    {"no_smoking", "No smoking sign"},
}};
// The English label of `key`; the key itself without a row.
std::string_view switch_label(std::string_view key) noexcept;

// A simulator connection's own add-on channel, as its readers see it.
class SourceChannel {
 public:
  virtual ~SourceChannel() = default;
  // The watched names that have been non-zero at least once, with their values.
  virtual std::map<std::string, double> lvar_values() = 0;
  // The names the simulator turned down.
  virtual std::vector<std::string> lvars_refused() = 0;
  // Whether it can read add-on variables now; nothing when it cannot tell.
  virtual std::optional<bool> reads_lvars() = 0;
};

// The simulator connection's own channel (SimConnect, X-Plane, FSUIPC offsets by `label`).
class SimconnectReader : public AddonReader {
 public:
  explicit SimconnectReader(std::shared_ptr<SourceChannel> channel,
                            std::string_view label = "SimConnect");
  std::string_view label() const override { return label_; }
  void refresh(bool often) override;
  ReadingState state(std::string_view name) const override;
  std::string problem() const override;
  void close() override {}

 private:
  std::shared_ptr<SourceChannel> channel_;
  std::string_view label_;
  std::map<std::string, double, std::less<>> values_;
};

class XplaneReader final : public SimconnectReader {
 public:
  explicit XplaneReader(std::shared_ptr<SourceChannel> channel)
      : SimconnectReader(std::move(channel), "X-Plane") {}
};

// Offset names only; the rest as the source's channel answers.
class OffsetReader final : public SimconnectReader {
 public:
  explicit OffsetReader(std::shared_ptr<SourceChannel> channel)
      : SimconnectReader(std::move(channel), "FSUIPC offsets") {}
  ReadingState state(std::string_view name) const override;
};

// The values of a MobiFlight runner. Fails input-event names, every name once the runner or its
// discovery has an error, and names the module did not list unless they are watched.
class MobiflightReader final : public AddonReader {
 public:
  explicit MobiflightReader(std::shared_ptr<Runner> runner);
  std::string_view label() const override { return "MobiFlight"; }
  void refresh(bool often) override;
  ReadingState state(std::string_view name) const override;
  std::string problem() const override;
  void close() override {}

 private:
  std::shared_ptr<Runner> runner_;
  AddonValues values_;
};

// Makes the FSUIPC reader's watcher over cleaned names and the title.
using WatcherMaker = std::function<std::shared_ptr<Watcher>(const std::vector<std::string>& names,
                                                            std::string_view title)>;

// Plain L-vars through a watcher of its own, sampled every kFsuipcEveryS (kFsuipcOftenS after
// the last pass while switch checks are near) on the watcher's threads.
class FsuipcReader final : public AddonReader {
 public:
  FsuipcReader(const std::vector<std::string>& names, std::string_view title,
               const WatcherMaker& make, std::shared_ptr<Clock> clock = SystemClock::shared());
  std::string_view label() const override { return "FSUIPC"; }
  void refresh(bool often) override;
  ReadingState state(std::string_view name) const override;
  std::string problem() const override;
  void close() override;

 private:
  std::shared_ptr<Clock> clock_;
  std::map<std::string, std::optional<std::string>, std::less<>> bare_;
  bool has_plain_ = false;
  std::shared_ptr<Watcher> watcher_;
  double next_pass_ = 0;
  double last_pass_;
  std::map<std::string, double> values_;
};

// The readers of one matched profile, in the order they were added.
class ProfileReaders final : public Readers {
 public:
  explicit ProfileReaders(AircraftProfile profile, bool on = true,
                          std::shared_ptr<Clock> clock = SystemClock::shared());
  std::vector<std::string> names() const override { return names_; }
  void add(std::unique_ptr<AddonReader> reader) override;
  void refresh(bool often) override;
  AddonValues values() override;
  // The switch keys no reader can read, in the profile's order.
  std::vector<std::string> failed() const;
  // The reason the notice gives.
  std::string why() const;
  std::optional<std::string> notice() override;
  Json report() const override;
  void close() override;

 private:
  ReadingState state_of(const AddonReader& reader, std::string_view name) const;
  bool fallback(FieldId key) const;
  std::string used_text(const std::string& name) const;

  AircraftProfile profile_;
  bool on_;
  std::shared_ptr<Clock> clock_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<AddonReader>> readers_;
  double started_;
  bool told_ = false;
  std::map<std::string, std::vector<std::string>, std::less<>> used_;
};

}  // namespace acars::aircraft
