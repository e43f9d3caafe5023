#pragma once
// The sealed forms on disk: the store envelope, the sealed flight log with its
// optional support copy of the file key, the legacy sealed form (read only),
// and the rule that decides how a store file is read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/crypto.hpp"
#include "acars/common/json.hpp"

namespace acars::crewcentre {

inline constexpr std::string_view kStoreMagic = "NORVANE-ENC-2\n";
inline constexpr std::string_view kLogMagic = "NORVANE-LOG-2\n";
inline constexpr std::string_view kSealMagic = "NORVANE-SEALED-1\n";
// The text of the line that marks a closed flight log.
inline constexpr std::string_view kEndMark =
    "\x1e"
    "END";
inline constexpr std::size_t kNonce = 12;
inline constexpr std::size_t kFileIdSize = 16;
inline constexpr std::size_t kFileKeySize = 32;
static_assert(kStoreMagic.size() == 14 && kLogMagic.size() == 14 && kSealMagic.size() == 17);

// What a flight log holds once read.
struct LogText {
  std::vector<std::string> lines;
  // Rows that did not open, plus missing or repeated line numbers.
  int problems = 0;
  // True when the last non-blank row opened and is the end mark.
  bool closed = false;
};

// A flight log header made for a new file.
struct LogHeader {
  std::string file_id;
  // The base64 header with its line feed; kLogMagic goes before it.
  std::string line;
};

// A header opened with one of its copies of the file key.
struct OpenedHeader {
  std::string file_id;
  SecretBytes file_key;
};

// The store envelope of `record` (a JSON object) under `store_key`;
// BadValue for a record that cannot be written as JSON.
std::string encrypt_store(const Json& record, std::string_view store_key);
// The form of a record's text inside the store envelope.
inline constexpr DumpOptions kStoreTextForm{.compact = true, .ensure_ascii = true};
// The store envelope of a record's text in that form (what encrypt_store seals); wipes `body`.
std::string encrypt_store_text(std::string& body, std::string_view store_key);

// The record of a store envelope; nullopt when the magic is wrong, the text is
// not strict base64, it does not open under `store_key`, or it is not a JSON object.
std::optional<Json> decrypt_store(std::string_view bytes, std::string_view store_key);

// A new header for `file_key`, with a support copy when `support_public` is a
// key OpenSSL accepts (otherwise the header simply has none).
LogHeader log_header(std::string_view file_key, std::string_view store_key,
                     std::optional<std::string_view> support_public = std::nullopt);

// The file id and key from the header's local copy; nullopt on any failure.
std::optional<OpenedHeader> open_header_local(std::string_view header_line,
                                              std::string_view store_key);

// The file id and key from the header's support copy; nullopt on any failure
// and when the header has no support copy.
std::optional<OpenedHeader> open_header_support(std::string_view header_line,
                                                std::string_view support_private);

// One sealed log line with its line feed.
std::string encrypt_line(std::string_view text, std::string_view file_key, std::string_view file_id,
                         std::uint32_t number);

// Opens the rows after the header, counting problems (never throws on bad rows).
LogText decrypt_lines(const std::vector<std::string_view>& rows, std::string_view file_key,
                      std::string_view file_id);

// A sealed flight log opened through the store key or else the support key;
// nullopt when it is not one or neither key opens its header.
std::optional<LogText> read_log(std::string_view bytes,
                                std::optional<std::string_view> store_key = std::nullopt,
                                std::optional<std::string_view> support_private = std::nullopt);

// The first 16 lower-case hexadecimal digits of the SHA-256 of the support public key.
std::string support_key_id(std::string_view public_key);

// A new support key pair (raw private, raw public).
X25519KeyPair new_support_key();

// The record of a legacy sealed file; nullopt on any failure.
std::optional<Json> unseal(std::string_view bytes, std::string_view store_key);

// The `l` texts of a legacy sealed flight log (rows that do not open are left out);
// empty when it does not start with kSealMagic.
std::vector<std::string> read_legacy_log(std::string_view bytes, std::string_view store_key);

// What the reading rule made of a store file.
struct StoreRead {
  std::optional<Json> record;
  // The file should be written again in the current form.
  bool old = false;
};

// Reads a store file: nullopt when it cannot be read; plain JSON is taken with a
// key only when its modification time is at or before `written_before`.
std::optional<StoreRead> read_any(const std::filesystem::path& path,
                                  std::optional<std::string_view> store_key,
                                  std::optional<double> written_before);

// Writes `record` atomically, owner-only: the store envelope with a key, plain
// JSON indented one space without. SystemFailure (target unchanged) or BadValue.
void write_store_file(const std::filesystem::path& path, const Json& record,
                      std::optional<std::string_view> store_key);
// Writes a store file's ready bytes the same way (the folder made first). SystemFailure.
void write_store_content(const std::filesystem::path& path, const std::string& content);

}  // namespace acars::crewcentre
