// Which build to offer: channels, versions, the signed build lists and their
// sequence numbers, and settling an install after the restart.
#include "acars/crewcentre/updater.hpp"

#include <algorithm>
#include <chrono>

#include "acars/base/app.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/text.hpp"
#include "acars/crewcentre/ed25519.hpp"
#include "acars/crewcentre/update_settings.hpp"

namespace acars::crewcentre::updater {

namespace {

// Digit texts without leading zeros compare by length first, then as text.
bool piece_less(const std::string& a, const std::string& b) {
  // Length decides first because the texts are not padded: "9" comes before "10" by its one digit
  // against two, while a plain text comparison would put "10" first.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Compares piece by piece; when one key is the start of the other, the shorter sorts first, so {2,
// 8} comes before {2, 8, 0}.
bool key_less(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), piece_less);
}

// Uses the system clock because a list's `issued` is held as Unix seconds and the two are
// subtracted from each other.
double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string_view or_stable(std::string_view channel) {
  return channel.empty() ? "stable" : channel;
}

// The system kind a check asks for: the copy's own, else the system it runs on.
std::string check_kind() {
  // kind() gives nothing for an unpackaged or Store copy, yet a check still needs a key into the
  // answer's builds, so the plain system name stands in, with "windows" for any name other than
  // mac or linux.
  const RunningCopy copy = RunningCopy::current();
  if (auto k = kind(copy)) return *k;
  return copy.system == "mac" || copy.system == "linux" ? copy.system : "windows";
}

}  // namespace

// Takes the table from its start up to and including `channel`, so the order of kChannels decides
// which builds each channel accepts. Reaching the end without a match means the name is unknown.
std::vector<std::string_view> channel_gets(std::string_view channel) {
  std::vector<std::string_view> out;
  for (const auto c : kChannels) {
    out.push_back(c);
    if (c == channel) return out;
  }
  return {"stable"};
}

std::vector<std::string> manifest_keys() { return {ACARS_MANIFEST_KEY}; }

std::optional<BuildInfo> build_from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  BuildInfo b;
  const std::pair<std::string_view, std::string*> fields[] = {
      {"version", &b.version}, {"channel", &b.channel}, {"sha256", &b.sha256}, {"path", &b.path}};
  for (const auto& [key, field] : fields) {
    const Json& m = member(v, key);
    if (m.is_null()) continue;
    // A null field keeps the struct's default, but a field of another type rejects the whole
    // record.
    if (!m.is_string()) return std::nullopt;
    *field = m.get<std::string>();
  }
  if (b.channel.empty()) b.channel = "stable";
  // A size that is not a whole number does not reject the record here; download() later refuses a
  // build without a positive size.
  b.size = opt_int(v, "size");
  return b;
}

Json to_json(const BuildInfo& b) {
  Json out{{"version", b.version}, {"channel", b.channel}, {"sha256", b.sha256}};
  if (b.size) out["size"] = *b.size;
  out["path"] = b.path;
  return out;
}

std::vector<std::string> version_key(std::string_view version) {
  std::string_view v = strip(version);
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  std::vector<std::string> key;
  for (const auto& piece : split(v, ".")) {
    std::string digits;
    for (const char c : piece) {
      // Zeros are skipped only until a first digit is kept, so "010" gives "10". For "v2.08.0-rc1"
      // the pieces "2", "08" and "0-rc1" give the key {2, 8, 1}. piece_less relies on this form.
      if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
    }
    key.push_back(digits.empty() ? "0" : digits);
  }
  return key;
}

bool is_newer(std::string_view a, std::string_view b) {
  return !a.empty() && key_less(version_key(b), version_key(a));
}

bool trusted_server(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // The comparison is exact, so kDefaultUrl itself must have no trailing slash, or no address
  // would match.
  return url == base::kDefaultUrl;
}

std::optional<UpdateManifest> signed_manifest(const Json& answer, std::string_view channel,
                                              const std::vector<std::string>& keys) {
  const Json& lists = member(answer, "manifests");
  if (!lists.is_object()) return std::nullopt;
  const Json& entry = member(lists, channel);
  if (!entry.is_object()) return std::nullopt;
  const auto text = opt_string(entry, "manifest");
  const auto sig_text = opt_string(entry, "signature");
  if (!text || !sig_text) return std::nullopt;
  // The signature covers the list's text exactly as it was sent, so it is checked on that text
  // before parsing; JSON written out again could differ in its bytes.
  const auto signature = base64_decode(*sig_text);
  if (!signature) return std::nullopt;
  // One matching key is enough. A key that does not decode is passed over, and an empty `keys`
  // verifies nothing.
  const bool verified = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
    const auto raw = base64_decode(k);
    return raw && ed25519::verify(*raw, *text, *signature);
  });
  if (!verified) return std::nullopt;

  Json parsed;
  try {
    parsed = parse_json(*text);
  } catch (const BadValue&) {
    return std::nullopt;
  }
  const auto named = opt_string(parsed, "channel");
  // The name inside the signed text must agree with the entry it was found under: a validly signed
  // beta list placed under "stable" is refused.
  if (!named || *named != channel) return std::nullopt;
  UpdateManifest m;
  m.channel = *named;
  m.seq = opt_int(parsed, "seq");
  if (const auto issued = opt_string(parsed, "issued")) m.issued = parse_iso_utc(*issued);
  if (const Json& builds = member(parsed, "builds"); builds.is_object()) {
    for (auto it = builds.begin(); it != builds.end(); ++it) {
      const auto version = opt_string(it.value(), "version");
      const auto sha = opt_string(it.value(), "sha256");
      if (version && sha) m.builds[it.key()] = ManifestBuild{*version, *sha};
    }
  }
  return m;
}

bool manifest_fresh(const UpdateManifest& manifest, std::string_view channel, SeqMap* seq,
                    std::optional<double> now_s) {
  if (seq == nullptr) return true;
  const auto it = seq->find(std::string(channel));
  const bool stored = it != seq->end();
  // A list without a number is accepted only until a number has been stored for its channel.
  if (!manifest.seq) return !stored;
  if (stored) {
    // An equal number passes, since the same list is read at every check until a new one appears,
    // and twice within one find_update.
    if (*manifest.seq < it->second) return false;
    const double now = now_s ? *now_s : wall_now();
    if (!manifest.issued || *manifest.issued - now > kIssuedAheadMaxS ||
        now - *manifest.issued > kIssuedAgeMaxS)
      return false;
    it->second = std::max(it->second, *manifest.seq);
  } else {
    seq->emplace(std::string(channel), *manifest.seq);
  }
  return true;
}

bool manifest_ok(const Json& answer, const BuildInfo& build, std::string_view kind, SeqMap* seq,
                 const std::vector<std::string>& keys) {
  const std::string_view channel = or_stable(build.channel);
  const auto m = signed_manifest(answer, channel, keys);
  // manifest_fresh may raise the stored number even when the build then turns out not to match the
  // list.
  if (!m || !manifest_fresh(*m, channel, seq)) return false;
  const auto it = m->builds.find(std::string(kind));
  return it != m->builds.end() && it->second.version == build.version &&
         it->second.sha256 == build.sha256;
}

std::optional<BuildInfo> find_update(CrewCentre& api, std::string_view running_version,
                                     std::string_view channel, std::string_view installed_channel,
                                     const std::optional<std::string>& installed_sha256,
                                     SeqMap* seq, const std::vector<std::string>& keys) {
  // Tested before `latest`, so no request goes to any other server.
  if (!trusted_server(api.base_url())) return std::nullopt;
  const Json answer = api.latest(channel);
  const auto gets = channel_gets(channel);
  if (seq != nullptr) {
    // Every list seen raises its stored number, even when no build of it is offered now.
    for (const auto c : gets) {
      // The result is ignored because only the stored number matters here. With a first list
      // numbered 42, this stores 42; manifest_ok then finds 42 stored, lets the equal number pass
      // and applies the `issued` limits as well. Without this pass a first list would not meet
      // those limits.
      if (const auto m = signed_manifest(answer, c, keys)) manifest_fresh(*m, c, seq);
    }
  }
  const std::string sys = check_kind();
  const Json& raw = member(member(answer, "builds"), sys);
  if (raw.is_null()) return std::nullopt;
  const auto build = build_from_json(raw);
  if (!build) return std::nullopt;
  // The answer may name a build of any channel, so it is held to those the chosen channel takes.
  if (std::find(gets.begin(), gets.end(), build->channel) == gets.end()) return std::nullopt;

  // With a known digest, a rebuilt file under the same version number still counts as different;
  // otherwise only the version text can tell.
  const bool other =
      installed_sha256 ? build->sha256 != *installed_sha256 : build->version != running_version;
  const std::string_view mine = or_stable(installed_channel);
  // A change of channel may lead to a lower version: a dev copy at 2.9.0 set to stable is offered
  // stable 2.8.5. A beta copy that stays on beta is not, because the next test clears `moves`.
  bool moves = build->channel != mine && other;
  // No step back inside one's own channel.
  if (moves && is_newer(running_version, build->version) && channel == mine) moves = false;
  if (!crew_path_ok(build->path)) return std::nullopt;
  // `sys` selects both the offered build and the signed entry it must equal, so a list entry for
  // another system cannot vouch for it.
  if ((is_newer(build->version, running_version) || moves) && !build->sha256.empty() &&
      manifest_ok(answer, *build, sys, seq, keys))
    return build;
  return std::nullopt;
}

std::optional<std::string> store_page(CrewCentre& api, const RunningCopy& copy) {
  if (!copy.packaged || copy.system != "windows" || copy.store) return std::nullopt;
  if (!trusted_server(api.base_url())) return std::nullopt;
  // The page is always read from the stable answer, whatever channel the copy follows. It must
  // begin with the Store prefix, not merely contain it, and be shorter than 200 characters.
  const auto page = opt_string(api.latest("stable"), "windows_store");
  if (!page || utf8_length(*page) >= 200 || page->rfind(kStoreDetailPrefix, 0) != 0)
    return std::nullopt;
  return page;
}

}  // namespace acars::crewcentre::updater
