#pragma once
// PMDG data: the feed of an aircraft's own data broadcast, compared with the samples and
// decoded into switch values.
#include <string>
#include <utility>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::aircraft {

// One aircraft's data broadcast.
class Feed {
 public:
  virtual ~Feed() = default;
  // The aircraft family of the model: "737", "777", or empty when none is known.
  virtual std::string family() const = 0;
  // Counts, per reported switch, whether the feed agrees with the sample.
  virtual void compare(const tracking::Snapshot& sample) = 0;
  // The switch values decoded from the last data block; an empty map before any data.
  virtual Json applied() const = 0;
  // The `pmdg` record: `aircraft`, `updates`, `turned_on`, `last`, `compared`, `error`.
  virtual Json report() const = 0;
  // Stops the feed's thread, waiting at most 1 s.
  virtual void close() = 0;
};

// A feed that never receives data: no family, no switch values, nothing compared.
class NoFeed final : public Feed {
 public:
  explicit NoFeed(std::string title) : title_(std::move(title)) {}
  std::string family() const override { return {}; }
  void compare(const tracking::Snapshot&) override {}
  Json applied() const override { return Json::object(); }
  // {"aircraft": title, "updates": 0, "turned_on": false, "last": null, "compared": {}}.
  Json report() const override;
  void close() override {}

 private:
  std::string title_;
};

}  // namespace acars::aircraft
