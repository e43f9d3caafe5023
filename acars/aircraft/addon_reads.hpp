#pragma once
// Add-on switch readers: one reader per channel that can read an aircraft's own
// variables, and the set of readers that serves one matched profile during a flight.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/json.hpp"

namespace acars::aircraft {

// What one reader knows of one variable; 0 is never a status.
enum class ReadingStatus : std::uint8_t {
  ok = 1,  // a value is at hand
  wait,    // no value yet, one may come
  failed,  // this reader will not give this variable
};

// The state of one variable in one reader; only `ok` carries a value.
struct ReadingState {
  ReadingStatus status = ReadingStatus::wait;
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
// closed at once (its failure swallowed) and dropped, so no connection is left open.
class NoReaders final : public Readers {
 public:
  std::vector<std::string> names() const override { return {}; }
  void add(std::unique_ptr<AddonReader> reader) override;
  void refresh(bool) override {}
  AddonValues values() override { return {}; }
  std::optional<std::string> notice() override { return std::nullopt; }
  // {"on": false, "readers": {}, "switches": {}}.
  Json report() const override;
  void close() override {}
};

}  // namespace acars::aircraft
