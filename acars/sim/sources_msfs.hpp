#pragma once
// The MSFS source: one Snapshot per read from a SimConnect block, with reconnects, the
// inferred pause, the aircraft identity and the add-on operations over L-vars and input events.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/sim/simconnect_block.hpp"
#include "acars/sim/sources.hpp"

namespace acars::sim {

inline constexpr double kQuietS = 90;
inline constexpr double kReconnectEvery = 20;
inline constexpr double kPauseFrozenS = 3.0;
inline constexpr double kPauseMinSpeedKt = 30.0;
inline constexpr std::array<std::string_view, 6> kCore{
    "PLANE_LATITUDE",  "PLANE_LONGITUDE", "PLANE_ALTITUDE",
    "GROUND_VELOCITY", "SIM_ON_GROUND",   "GENERAL_ENG_COMBUSTION:1"};

// One block reading, asked at the moment its value is wanted.
class BlockField {
 public:
  BlockField(Block& block, std::string name) : block_(&block), name_(std::move(name)) {}
  // The block's reading; nullopt when missing, not finite or failing.
  std::optional<double> value() const;

 private:
  Block* block_;
  std::string name_;
};

struct MsfsOptions {
  // Makes the connection's link; empty for the library's own.
  LinkMaker link_maker;
  std::shared_ptr<Clock> clock = SystemClock::shared();
  bool reconnect = true;
};

class MsfsSource final : public Source,
                         public AddonVariables,
                         public InputEventListing,
                         public SimconnectView {
 public:
  // Opens the connection; ConnectionFailure "MSFS isn't running", "SimConnect.dll not found (...)"
  // or "SimConnect couldn't be set up (<kind>)".
  explicit MsfsSource(MsfsOptions options = {});

  std::optional<Snapshot> read() override;
  void close() override;
  std::string simulator_code() const override { return "msfs"; }

  AddonVariables* addon_variables() override { return this; }
  InputEventListing* input_event_listing() override { return this; }
  SimconnectView* simconnect_view() override { return this; }

  Block& aq() override { return *aq_; }

  bool watch_lvars(const std::vector<std::string>& names) override;
  std::map<std::string, double> lvar_values() override;
  std::map<std::string, double> addon_values() override { return lvar_values(); }
  bool reads_lvars() override { return true; }
  std::vector<std::string> lvars_refused() override;
  std::vector<std::string> addon() override { return {}; }

  std::vector<std::string> learn_inputs(const std::vector<std::string>& names) override;
  void list_input_events() override;
  std::optional<std::vector<std::string>> input_events() override;

 private:
  struct Identity {
    std::optional<std::string> title, reg, livery, icao;
  };

  void open();
  void try_reconnect(double now);
  std::vector<std::string> plain_lvars() const;
  std::vector<std::string> wanted_inputs() const;
  std::optional<double> value(std::string_view reading);
  std::optional<bool> infer_pause(const Snapshot& s, double now);
  void identity(Snapshot& s, double now);
  void fill_engines(Snapshot& s, std::optional<int> engines);
  void fill_more(Snapshot& s, std::optional<int> engines);

  MsfsOptions options_;
  std::unique_ptr<Block> aq_;
  std::optional<BlockField> touchdown_;
  std::optional<BlockField> wheels_;
  std::optional<double> missing_since_;
  std::optional<double> tried_at_;
  std::vector<std::string> watched_;
  std::vector<std::string> to_learn_;
  bool listing_asked_ = false;
  std::vector<bool> engines_seen_;
  bool brake_seen_ = false;
  std::optional<std::array<double, 3>> frozen_;
  double frozen_since_ = 0;
  Identity identity_;
  std::optional<double> identity_at_;
};

// Opens an MSFS source for a probe: the source, or nullptr when it cannot be opened. Never throws.
std::shared_ptr<Source> open_msfs(MsfsOptions options = {}) noexcept;

}  // namespace acars::sim
