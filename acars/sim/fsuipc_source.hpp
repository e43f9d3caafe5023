#pragma once
// The source for any simulator that FSUIPC or XPUIPC serves: one exchange per read fetches a
// fixed table of offsets, which becomes a Snapshot; the link's health, the comparison with
// the FSUIPC client package, reconnection, and add-on offsets for aircraft profiles.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/sim/sources.hpp"
#include "acars/sim/uipc.hpp"

namespace acars::sim {

inline constexpr unsigned kLightsBits = 1023;
inline constexpr int kLightsJumpBits = 4;
inline constexpr double kReconnectS = 5;

// One offset of the table: its name, where it lies and its type letter.
struct OffsetEntry {
  std::string_view name;
  int offset;
  char type;
};

// The table read in one request, in this order.
inline constexpr std::array<OffsetEntry, 91> kOffsets{{
    {"lat", 0x0560, 'l'},
    {"lon", 0x0568, 'l'},
    {"alt", 0x0570, 'l'},
    {"pitch", 0x0578, 'd'},
    {"bank", 0x057C, 'd'},
    {"heading", 0x0580, 'u'},
    {"gs", 0x02B4, 'u'},
    {"ias", 0x02BC, 'd'},
    {"vs", 0x02C8, 'd'},
    {"td_vs", 0x030C, 'd'},
    {"on_ground", 0x0366, 'H'},
    {"paused", 0x0264, 'H'},
    {"slew", 0x05DC, 'H'},
    {"sim_rate", 0x0C1A, 'H'},
    {"crashed", 0x0840, 'H'},
    {"brake", 0x0BC8, 'H'},
    {"eng1", 0x0894, 'H'},
    {"eng2", 0x092C, 'H'},
    {"eng3", 0x09C4, 'H'},
    {"eng4", 0x0A5C, 'H'},
    {"fuel_lb", 0x126C, 'd'},
    {"g", 0x11BA, 'h'},
    {"gear", 0x0BE8, 'u'},
    {"flaps", 0x0BDC, 'u'},
    {"flaps_te", 0x0BE0, 'u'},
    {"lights", 0x0D0C, 'H'},
    {"radio_alt", 0x31E4, 'u'},
    {"stall", 0x036C, 'b'},
    {"overspeed", 0x036D, 'b'},
    {"spoiler_arm", 0x0BCC, 'u'},
    {"spoiler", 0x0BD0, 'u'},
    {"num_engines", 0x0AEC, 'H'},
    {"flap_detents", 0x3BF8, 'H'},
    {"pitot", 0x029C, 'b'},
    {"xpdr", 0x0B46, 'b'},
    {"squawk", 0x0354, 'H'},
    {"loading", 0x3364, 'b'},
    {"weight_lb", 0x30C0, 'f'},
    {"spoiler_left", 0x0BD4, 'u'},
    {"spoiler_right", 0x0BD8, 'u'},
    {"seatbelts", 0x341D, 'b'},
    {"magvar", 0x02A0, 'h'},
    {"pressure_alt_m", 0x34B0, 'f'},
    {"td_g", 0x11B8, 'h'},
    {"wind_kt", 0x0E90, 'H'},
    {"wind_dir", 0x0E92, 'H'},
    {"kohlsman", 0x0330, 'H'},
    {"tas", 0x02B8, 'd'},
    {"mach", 0x11C6, 'H'},
    {"oat", 0x0E8C, 'h'},
    {"vis", 0x0E8A, 'H'},
    {"zulu_h", 0x023B, 'b'},
    {"zulu_m", 0x023C, 'b'},
    {"zulu_s", 0x023A, 'b'},
    {"zulu_day", 0x023E, 'H'},
    {"zulu_year", 0x0240, 'H'},
    {"n1_1", 0x2010, 'f'},
    {"n1_2", 0x2110, 'f'},
    {"n1_3", 0x2210, 'f'},
    {"n1_4", 0x2310, 'f'},
    {"egt1", 0x08BE, 'H'},
    {"egt2", 0x0956, 'H'},
    {"egt3", 0x09EE, 'H'},
    {"egt4", 0x0A86, 'H'},
    {"thr1", 0x088C, 'h'},
    {"thr2", 0x0924, 'h'},
    {"thr3", 0x09BC, 'h'},
    {"thr4", 0x0A54, 'h'},
    {"autobrake", 0x2F80, 'b'},
    {"ap", 0x07BC, 'u'},
    {"at", 0x0810, 'u'},
    {"ap_alt", 0x07D4, 'u'},
    {"ap_hdg", 0x07CC, 'H'},
    {"ap_spd", 0x07E2, 'H'},
    {"ap_vs", 0x07F2, 'h'},
    {"cg", 0x2EF8, 'f'},
    {"trim", 0x0BC0, 'h'},
    {"nav1", 0x0350, 'H'},
    {"loc_needle", 0x0C48, 'c'},
    {"gs_needle", 0x0C49, 'c'},
    {"gs_alive", 0x0C4C, 'b'},
    {"doors", 0x3367, 'b'},
    {"anti1", 0x08B2, 'H'},
    {"anti2", 0x094A, 'H'},
    {"deice", 0x337D, 'b'},
    {"no_smoking", 0x341C, 'b'},
    {"battery", 0x281C, 'u'},
    {"com1", 0x034E, 'H'},
    {"com2", 0x3118, 'H'},
    {"td_nv", 0x0654, 'F'},
    {"fs_version", 0x3308, 'H'},
}};

// The aircraft's title, model and registration, read in an exchange of their own.
inline constexpr std::array<std::pair<int, int>, 3> kAircraftOffsets{
    {{0x3D00, 256}, {0x3500, 24}, {0x313C, 12}}};

// The table as a request, and its names in the same order.
Request offsets_request();
const std::vector<std::string_view>& offset_names();

struct FsuipcRow;

// One FSUIPC or XPUIPC connection. Used by one thread at a time.
class FsuipcSource final : public Source,
                           public AddonVariables,
                           public ProfileVariables,
                           public FsuipcLink {
 public:
  // Connects (`connect` with a new Health) and prepares the reads. Any failure is a
  // ConnectionFailure "FSUIPC isn't running ({exc}). Start the simulator with FSUIPC or XPUIPC."
  explicit FsuipcSource(Connector via = {}, std::shared_ptr<Clock> clock = SystemClock::shared());
  ~FsuipcSource() override;

  // One sample; nullopt when the read failed (a reconnection is tried, at most every 5 s)
  // or the position is exactly 0, 0.
  std::optional<Snapshot> read() override;
  // Closes both links, ignoring failures, and forgets the backup.
  void close() override;
  std::string simulator_code() const override { return "fsuipc"; }

  AddonVariables* addon_variables() override { return this; }
  ProfileVariables* profile_variables() override { return this; }
  FsuipcLink* fsuipc_link() override { return this; }

  // Only FSUIPC offset names are watched, at most kMaxAddon.
  bool watch_lvars(const std::vector<std::string>& names) override;
  bool watch_profile(const std::vector<std::string>& names) override;
  std::map<std::string, double> lvar_values() override;
  std::map<std::string, double> addon_values() override;
  bool reads_lvars() override { return true; }
  std::vector<std::string> lvars_refused() override { return {}; }
  std::vector<std::string> addon() override { return addon_; }

  FsuipcClient& ipc() override { return *ipc_; }
  FsuipcClient* backup() override { return backup_.get(); }
  Health& health() override { return health_; }

 private:
  void open_links();
  void prepare_reads();
  void drop_reads();
  void prepare_addon();
  void reconnect();
  void refresh_addons();
  void compare_when_due(const std::vector<Value>& own);
  void switch_to_backup();
  std::optional<bool> seen(std::string_view name, double raw);
  std::optional<unsigned> debounce_lights(double raw);
  void identify(Snapshot& s, std::optional<double> gross_kg);
  // The field groups of one read that keep a state of their own (seen switches, debounced
  // lights).
  void light_fields(Snapshot& s, const FsuipcRow& r);
  void switch_fields(Snapshot& s, const FsuipcRow& r);
  void autopilot_fields(Snapshot& s, const FsuipcRow& r);
  void cabin_fields(Snapshot& s, const FsuipcRow& r);

  Connector via_;
  std::shared_ptr<Clock> clock_;
  Health health_;
  std::unique_ptr<FsuipcClient> ipc_;
  std::unique_ptr<FsuipcClient> backup_;
  std::unique_ptr<Prepared> main_, aircraft_, addon_read_, backup_read_;
  bool ever_opened_ = false;
  std::optional<double> last_reconnect_;
  std::optional<double> next_compare_;

  std::set<std::string, std::less<>> seen_;
  bool xpdr_seen_ = false;
  std::optional<unsigned> lights_good_, lights_pending_;

  struct Identity {
    std::optional<std::string> title, icao, reg;
  };
  Identity identity_;
  std::optional<std::string> last_title_;
  bool last_stretched_ = false;
  std::optional<double> identity_at_;

  std::vector<std::string> addon_;
  std::vector<std::string> profile_names_;
  std::map<std::string, double> values_;
  std::set<std::string> moved_;
};

// Opens an FsuipcSource through `via` and reads once: the open source when a sample came;
// nullptr (the source closed again) when opening failed or the read gave nothing. Never throws.
std::shared_ptr<Source> open_fsuipc(Connector via = {},
                                    std::shared_ptr<Clock> clock = SystemClock::shared()) noexcept;

}  // namespace acars::sim
