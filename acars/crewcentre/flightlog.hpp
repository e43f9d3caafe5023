#pragma once
// The per-flight log file in the user folder's "logs": sealed line by line
// when the store has a key, plain text otherwise; continued on a resumed flight.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/json.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::crewcentre {

class Store;

inline constexpr int kFlightLogKeep = 30;
inline constexpr double kPositionEveryS = 60.0;
inline constexpr std::string_view kSealedExt = ".flog";
inline constexpr std::string_view kPlainExt = ".txt";
inline constexpr std::string_view kPlainRemoved = ".plain-logs-removed";

// True for the whole name of a plain flight log, e.g. "2026-01-02_VA123_77-2.txt".
bool is_plain_log_name(std::string_view name);
// The booking's flight number reduced to ASCII letters, digits and "-", at most
// 20 characters, or "flight".
std::string flight_slug(const tracking::Booking& booking);
std::string flight_slug(const Json& booking);

class FlightLog {
 public:
  // Chooses the file (continuing this booking's log when it can); never throws:
  // any failure leaves the log off.
  FlightLog(std::filesystem::path folder, const tracking::Booking& booking,
            std::shared_ptr<const Clock> clock, std::optional<SecretBytes> key = std::nullopt,
            std::optional<std::string> support = std::nullopt, std::string version = "");
  FlightLog(std::filesystem::path folder, const Json& booking, std::shared_ptr<const Clock> clock,
            std::optional<SecretBytes> key = std::nullopt,
            std::optional<std::string> support = std::nullopt, std::string version = "");

  // The start line: "--- Started: NVA12 EFHK-ESSA, OH-LXA (booking 77, ACARS 1.2.3) ---".
  void start(const tracking::Booking& booking, bool resumed = false);
  void start(const Json& booking, bool resumed = false);
  // One stamped line per line of `text`; never throws.
  void write(std::string_view text);
  // A position line when one is due (every 60 s on the monotonic clock).
  void position(const tracking::Snapshot& sample, std::string_view phase);
  // Ends a sealed log with the end mark.
  void close();

  // The log's file, or nullopt while the log is off.
  std::optional<std::filesystem::path> path() const;

  // The lines of any flight log: sealed (with the key), legacy sealed, or plain.
  static std::vector<std::string> read(const std::filesystem::path& path,
                                       std::optional<std::string_view> key);
  // Deletes the plain logs of earlier versions once a key exists; gives how many.
  static int remove_plain_logs(Store& store);
  // The logs folder of the store's user folder.
  static std::filesystem::path folder(const Store& store);

 private:
  bool carry_on(const std::filesystem::path& candidate);
  void append_locked(const std::vector<std::string>& lines);

  std::filesystem::path folder_;
  std::shared_ptr<const Clock> clock_;
  std::optional<SecretBytes> key_;
  std::optional<std::string> support_;
  std::string version_;

  mutable std::mutex mu_;
  std::optional<std::filesystem::path> path_;
  std::optional<std::string> file_id_;
  std::optional<SecretBytes> file_key_;
  std::uint32_t next_number_ = 0;
  std::optional<double> next_position_;
};

}  // namespace acars::crewcentre
