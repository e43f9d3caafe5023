/*
 * Builds the program's toolbar panel as a Microsoft Flight Simulator package and puts it into, or
 * removes it from, the Community folders. The folders come from the simulators' UserCfg.opt files,
 * whose places follow from two environment variables. install() has files() make the page with its
 * port, the binary .spb, the layout and the manifest, and skips a folder whose manifest already
 * shows the current version. uninstall() deletes a package only if its manifest names the
 * program's creator. The manifest is thus the one record of what is installed; no state is kept
 * between calls.
 */
#include "acars/panel/sim_panel.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "acars/common/bytes.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/files.hpp"
#include "acars/common/json.hpp"
#include "acars/common/text.hpp"
#include "acars/panel/panel_feed.hpp"

namespace acars::panel::sim_panel {

namespace fs = std::filesystem;

namespace {

// The line of the page's script that names the feed's port.
constexpr std::string_view kPortLine = "var FEED_PORT = 39510;";
constexpr std::size_t kProblemChars = 120;
constexpr std::size_t kManifestMaxBytes = 1 << 20;
constexpr std::size_t kUserCfgMaxBytes = 4 << 20;

// The panel file's record kinds and their codes in the property table.
enum class Kind { kNode, kText, kPair, kFloat, kBool, kEnum };

// The code is the byte length of a fixed-size value: 8 for the two int32 of a pair, 4 for a float
// or an int32. Texts and nodes get -1, as their records carry their own length.
std::int32_t kind_code(Kind kind) {
  switch (kind) {
    case Kind::kPair:
      return 8;
    case Kind::kFloat:
    case Kind::kBool:
    case Kind::kEnum:
      return 4;
    case Kind::kNode:
    case Kind::kText:
      break;
  }
  return -1;
}

struct Property {
  std::string_view name, guid;
  Kind kind;
};

// Records name a property by its place here, and spb() writes the table in this same order, so the
// two stay in step when entries are added or moved.
constexpr std::array<Property, 17> kProps{{
    {"document", "EE6FD77B-14BB-497C-AE59-0CCDD90EAA68", Kind::kNode},
    {"Type", "BDAC895E-5ED0-480D-8D09-C4085785C2FF", Kind::kText},
    {"version", "E0829420-4FA2-4CB5-82B2-F18B6D0F9256", Kind::kPair},
    {"Filename", "E714FEBA-BDCA-4D18-865F-EE991266D625", Kind::kText},
    {"InGamePanelDefinition", "50F3CE29-ABAD-4FA5-83A2-E6F24DF78991", Kind::kNode},
    {"id", "D3A57FC5-DEFF-4EC9-B84F-DC9B29018AB4", Kind::kText},
    {"Name", "5AFA22A2-BE9A-4BDE-886D-A1A072879FDA", Kind::kText},
    {"url", "68B57D5F-F513-4BD1-B321-615D0ACF8D47", Kind::kText},
    {"resizeDirections", "57CE7F54-BBE6-446F-BFF8-65CE02B53009", Kind::kEnum},
    {"minWidth", "BA3AB7BC-8FE2-4D6B-9729-31831D4252DF", Kind::kFloat},
    {"minHeight", "F0CE4D3E-8236-48B2-A5B7-559BEC77810A", Kind::kFloat},
    {"defaultWidth", "3242B0D8-A65B-46B1-9FCF-9F4BDF367DA6", Kind::kFloat},
    {"defaultHeight", "2FA37E31-3D66-44EE-A95E-FCACC9AA93E5", Kind::kFloat},
    {"defaultTop", "E6E4E1E5-1B55-4883-B1FF-14895C73C2EE", Kind::kFloat},
    {"defaultRight", "44837F1F-018E-4BE0-B416-7AA70D2CFB4B", Kind::kFloat},
    {"icon", "FBC73BD9-91C7-45E8-9444-3BC75DA6651D", Kind::kText},
    {"buttonVisible", "9D9E20FE-EE40-4481-B975-076F58E8E14C", Kind::kBool},
}};

// The panel's values in the order they are written; a text, a number or a flag each.
struct PanelValue {
  std::string_view name;
  std::string_view text;
  double number = 0;
};

constexpr std::int32_t kResizeBoth = 3;

const std::array<PanelValue, 12>& panel_values() {
  static const std::array<PanelValue, 12> kValues{{
      {"id", kPanelId},
      {"Name", "Norvane"},
      {"url", kPage},
      {"resizeDirections", {}, kResizeBoth},
      {"minWidth", {}, 18},
      {"minHeight", {}, 22},
      {"defaultWidth", {}, 22},
      {"defaultHeight", {}, 36},
      {"defaultTop", {}, 15},
      {"defaultRight", {}, 2},
      {"icon", kIcon},
      {"buttonVisible", {}, 1},
  }};
  return kValues;
}

// Counts from 1, because 0 ends a node's list of children: "document" is 1, "buttonVisible" 17. An
// unknown name throws rather than yield an index to the wrong property.
std::int32_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < kProps.size(); ++i)
    if (kProps[i].name == name) return static_cast<std::int32_t>(i + 1);
  throw Failure("no panel property " + std::string(name));
}

Kind kind_of(std::string_view name) {
  return kProps[static_cast<std::size_t>(index_of(name) - 1)].kind;
}

template <class T>
void put(std::string& out, T v) {
  std::vector<std::uint8_t> bytes;
  put_le(bytes, v);
  out.append(bytes.begin(), bytes.end());
}

void put_i32(std::string& out, std::int32_t v) { put(out, v); }

// Writes index, length and masked bytes. The length includes the closing NUL, which is masked too:
// "InGamePanels" has 12 characters, so 13 is written and the record takes 21 bytes. The mask
// starts over with each text, so the first byte 'I' (0x49) becomes 0x63, by XOR with 42.
std::string text_record(std::string_view name, std::string_view value) {
  std::string out;
  put_i32(out, index_of(name));
  put_i32(out, static_cast<std::int32_t>(value.size() + 1));
  std::string bytes(value);
  bytes.push_back('\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ detail::mask_byte(i));
  return out + bytes;
}

// `children` must be whole records, joined. The length covers them and the 4-byte zero that ends
// the list, but not the index or the length itself: 100 bytes of children give 104.
std::string node_record(std::string_view name, const std::string& children) {
  std::string out;
  put_i32(out, index_of(name));
  put_i32(out, static_cast<std::int32_t>(children.size() + 4));
  out += children;
  put_i32(out, 0);
  return out;
}

// Numbers have no length field, as their size follows from the property table. Pairs and nodes
// don't belong here, since a single number is written; spb() builds those itself.
std::string value_record(const PanelValue& v) {
  const Kind kind = kind_of(v.name);
  if (kind == Kind::kText) return text_record(v.name, v.text);
  std::string out;
  put_i32(out, index_of(v.name));
  if (kind == Kind::kFloat) {
    put(out, static_cast<float>(v.number));
  } else {
    put_i32(out, static_cast<std::int32_t>(v.number));
  }
  return out;
}

std::string problem(const fs::path& community, const std::error_code& ec) {
  return utf8_cut(community.string() + ": " + os_error_kind(ec.value()), kProblemChars);
}

std::string problem(const fs::path& community, const std::exception& e) {
  if (const auto* sys = dynamic_cast<const SystemFailure*>(&e))
    return utf8_cut(community.string() + ": " + os_error_kind(sys->code()), kProblemChars);
  return utf8_cut(community.string() + ": " + error_kind(e), kProblemChars);
}

// Missing, unreadable and malformed manifests give the same empty result: install() then writes
// the package anew, and uninstall() leaves the folder alone.
std::optional<Json> read_manifest(const fs::path& community) {
  try {
    auto text = read_bounded(community / kPackage / "manifest.json", kManifestMaxBytes);
    if (!text) return std::nullopt;
    return parse_json(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string script_for(int port) {
  std::string js(page_files().js);
  // kPortLine must match the script to the letter. The failure keeps a page without the chosen
  // port from being installed; port 40000 gives "var FEED_PORT = 40000;".
  const auto at = js.find(kPortLine);
  if (at == std::string::npos) throw Failure("the panel script names no port");
  js.replace(at, kPortLine.size(), "var FEED_PORT = " + std::to_string(port) + ";");
  return js;
}

std::string layout_json(const Package& first_six, double now_s) {
  // The date is in FILETIME units: the epoch shift is added in seconds, then 1e7 turns seconds
  // into steps of 100 ns.
  const auto date = static_cast<std::int64_t>((now_s + static_cast<double>(kFiletimeEpoch)) * 1e7);
  std::vector<const std::pair<std::string, std::string>*> sorted;
  for (const auto& f : first_six) sorted.push_back(&f);
  // Compared without case, or "InGamePanels/..." would come before "html_ui/...", as capitals
  // precede small letters. Sorting pointers avoids copying the file contents.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto* a, auto* b) { return ascii_lower(a->first) < ascii_lower(b->first); });
  Json content = Json::array();
  for (const auto* f : sorted)
    content.push_back(Json{{"path", f->first}, {"size", f->second.size()}, {"date", date}});
  return to_text(Json{{"content", std::move(content)}}, {.indent = 2});
}

std::string manifest_json(std::size_t total) {
  std::string size = std::to_string(total);
  // Padded to 20 digits, so 12345 becomes fifteen zeros and 12345. The test keeps the unsigned
  // subtraction from wrapping.
  size.insert(0, size.size() < 20 ? 20 - size.size() : 0, '0');
  Json m = Json::object();
  m["dependencies"] = Json::array();
  m["content_type"] = "MISC";
  m["title"] = "Norvane panel";
  m["manufacturer"] = "Norvane";
  m["creator"] = std::string(kCreator);
  m["package_version"] = std::string(kVersion);
  m["minimum_game_version"] = "1.0.0";
  m["release_notes"] = Json{{"neutral", Json{{"LastUpdate", ""}, {"OlderHistory", ""}}}};
  m["total_package_size"] = size;
  return to_text(m, {.indent = 2});
}

double now_unix_s() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

namespace detail {

// Starts 42, 7, 43; after that each value is the sum of those three and two places back, modulo
// 251: 49, 50, 92, 99, 142, 191, 241, then 142 + 191 = 333, giving 82. Each call works from the
// start, so the result depends on the position alone.
std::uint8_t mask_byte(std::size_t i) {
  std::array<unsigned, 3> k{42, 7, 43};
  if (i < 3) return static_cast<std::uint8_t>(k[i]);
  for (std::size_t n = 3; n <= i; ++n) {
    const unsigned next = (k[1] + k[0]) % 251;
    k = {k[1], k[2], next};
  }
  return static_cast<std::uint8_t>(k[2]);
}

// The dashes are dropped, and 32 hex digits must remain. "EE6FD77B-14BB-497C-..." comes out as 7B
// D7 6F EE, BB 14, 7C 49; the last eight bytes keep their order.
std::string guid_bytes(std::string_view guid) {
  std::string hex;
  for (char c : guid)
    if (c != '-') hex.push_back(c);
  if (hex.size() != 32) throw BadValue("not a GUID: " + std::string(guid));
  std::string raw;
  for (std::size_t i = 0; i < 32; i += 2)
    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  // The first three groups are stored little-endian.
  std::reverse(raw.begin(), raw.begin() + 4);
  std::reverse(raw.begin() + 4, raw.begin() + 6);
  std::reverse(raw.begin() + 6, raw.begin() + 8);
  return raw;
}

// Takes the first line made of optional blanks, the word, at least one blank and a quoted path.
// Text after the closing quote, even a blank, rules a line out, as does a longer word that merely
// begins with this one.
std::optional<std::string> installed_packages_path(std::string_view text) {
  constexpr std::string_view kWord = "InstalledPackagesPath";
  for (const std::string& raw : split(text, "\n")) {
    std::string_view line = raw;
    // The split leaves the CR of a Windows line end, which would otherwise stand after the closing
    // quote.
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (line.substr(i, kWord.size()) != kWord) continue;
    i += kWord.size();
    const std::size_t blanks = i;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == blanks || i >= line.size() || line[i] != '"') continue;
    const std::string_view rest = line.substr(i + 1);
    const auto close = rest.find('"');
    if (close == std::string_view::npos || close + 1 != rest.size()) continue;
    return std::string(rest.substr(0, close));
  }
  return std::nullopt;
}

}  // namespace detail

std::string spb() {
  std::string out;
  constexpr std::array<std::uint8_t, 26> kHead{0xac, 0xeb, 0x14, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                               0,    0,    2,    0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  for (auto b : kHead) out.push_back(static_cast<char>(b));
  // One more than kProps, for the all-zero entry written next. It has the shape of the others, 16
  // bytes and a code, and takes place 0, so the real properties start at 1. That makes 18 entries
  // of 20 bytes, 360 in all.
  put_i32(out, static_cast<std::int32_t>(kProps.size() + 1));
  out.append(16, '\0');
  put_i32(out, 0);
  for (const Property& p : kProps) {
    out += detail::guid_bytes(p.guid);
    put_i32(out, kind_code(p.kind));
  }
  std::string panel;
  for (const PanelValue& v : panel_values()) panel += value_record(v);
  std::string version;
  put_i32(version, index_of("version"));
  put_i32(version, 1);
  put_i32(version, 0);
  const std::string document = text_record("Type", "InGamePanels") + version +
                               text_record("Filename", std::string(kPackage) + ".spb") +
                               node_record("InGamePanelDefinition", panel);
  return out + node_record("document", document);
}

Package files(int port, double now_s) {
  const PageFiles page = page_files();
  const std::string folder = "html_ui/InGamePanels/NorvaneAcars/";
  Package out{
      {folder + "NorvaneAcars.html", std::string(page.html)},
      {folder + "NorvaneAcars.js", script_for(port == 0 ? kPort : port)},
      {folder + "NorvaneAcars.css", std::string(page.css)},
      {"html_ui/icons/toolbar/" + std::string(kIcon) + ".svg", std::string(page.icon)},
      {"html_ui/Textures/Menu/toolbar/" + std::string(kIcon) + ".svg", std::string(page.icon)},
      {"InGamePanels/" + std::string(kPackage) + ".spb", spb()},
  };
  // The layout lists the six files above, not itself or the manifest. The manifest follows because
  // its total includes the layout's size, and install() needs it last.
  std::string layout = layout_json(out, now_s);
  std::size_t total = layout.size();
  for (const auto& f : out) total += f.second.size();
  out.emplace_back("layout.json", std::move(layout));
  out.emplace_back("manifest.json", manifest_json(total));
  return out;
}

Package files(int port) { return files(port, now_unix_s()); }

// A variable that isn't set is left out, not stored empty; with neither set, no folders are found.
Environment process_environment() {
  Environment env;
  for (const char* name : {"LOCALAPPDATA", "APPDATA"})
    if (const char* v = std::getenv(name)) env[name] = v;
  return env;
}

std::vector<fs::path> user_cfgs(const Environment& env) {
  std::vector<fs::path> out;
  const auto local = env.find("LOCALAPPDATA");
  if (local != env.end()) {
    for (const char* store :
         {"Microsoft.FlightSimulator_8wekyb3d8bbwe", "Microsoft.Limitless_8wekyb3d8bbwe"})
      out.push_back(fs::path(local->second) / "Packages" / store / "LocalCache" / "UserCfg.opt");
  }
  const auto roaming = env.find("APPDATA");
  if (roaming != env.end()) {
    for (const char* steam : {"Microsoft Flight Simulator", "Microsoft Flight Simulator 2024"})
      out.push_back(fs::path(roaming->second) / steam / "UserCfg.opt");
  }
  return out;
}

std::vector<fs::path> community_folders(const Environment& env) {
  std::vector<fs::path> out;
  for (const fs::path& cfg : user_cfgs(env)) {
    std::optional<std::string> text;
    // A configuration that can't be read is passed over, so one broken installation doesn't hide
    // the others.
    try {
      text = read_bounded(cfg, kUserCfgMaxBytes);
    } catch (const std::exception&) {
      continue;
    }
    if (!text) continue;
    const auto where = detail::installed_packages_path(utf8_replace_invalid(*text));
    if (!where) continue;
    const fs::path community = fs::path(*where) / "Community";
    std::error_code ec;
    if (!fs::is_directory(community, ec)) continue;
    // Two configurations can name the same packages path; the folder is then handled once.
    if (std::find(out.begin(), out.end(), community) == out.end()) out.push_back(community);
  }
  return out;
}

std::optional<std::string> installed_version(const fs::path& community) {
  const auto manifest = read_manifest(community);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  return opt_string(*manifest, "package_version");
}

std::vector<std::string> install(const Environment& env, const Log& log, int port) {
  std::vector<std::string> problems;
  bool wrote = false;
  for (const fs::path& community : community_folders(env)) {
    // A plain comparison: an older version, a newer one and a missing manifest all lead to a
    // rewrite.
    if (installed_version(community) == kVersion) continue;
    try {
      const fs::path folder = community / kPackage;
      // The manifest comes last: a package cut short has none of this version and is written
      // again at the next start.
      for (const auto& [path, bytes] : files(port)) {
        const fs::path target = folder / fs::path(path);
        fs::create_directories(target.parent_path());
        atomic_write(target, bytes, {.sync = false});
      }
      wrote = true;
    } catch (const fs::filesystem_error& e) {
      problems.push_back(problem(community, e.code()));
    } catch (const std::exception& e) {
      problems.push_back(problem(community, e));
    }
  }
  // Logged once, however many folders were written, and also when others failed.
  if (wrote && log) log(std::string(kAddedLine));
  return problems;
}

Removed uninstall(const Environment& env) {
  Removed out;
  for (const fs::path& community : community_folders(env)) {
    const auto manifest = read_manifest(community);
    // A package of that name the program did not write is never deleted.
    if (!manifest || !manifest->is_object() ||
        opt_string(*manifest, "creator") != std::optional<std::string>(kCreator))
      continue;
    // With an error code remove_all reports instead of throwing, so the remaining folders are
    // still handled; a folder that failed isn't counted.
    std::error_code ec;
    fs::remove_all(community / kPackage, ec);
    if (ec) {
      out.problems.push_back(problem(community, ec));
      continue;
    }
    ++out.removed;
  }
  return out;
}

}  // namespace acars::panel::sim_panel
