/*
 * Simulator samples reach the flight loop through nested source wrappers, and this code supplies
 * two of them: one that writes each sample to a recording and one that corrects samples from
 * aircraft profiles, add-on readers and a PMDG feed. Wrappers hide the connection inside, so
 * decisions that depend on the simulator first unwrap the source and then work from its code and
 * FSUIPC version. The profile wrapper matches a profile while reading, and only after that can
 * add-on readers be set up from it and hung back on the wrapper for later reads. Set-up steps that
 * ask the crew centre fall back to a default when it fails, so a flight can start without it.
 */
#include "acars/flight/loop/source_wrappers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "acars/base/app.hpp"
#include "acars/base/diagnostics.hpp"
#include "acars/base/reports.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/sim/uipc.hpp"

namespace acars::flight {

namespace {

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view code) {
  return std::find(set.begin(), set.end(), code) != set.end();
}

std::string inner_code(sim::Source& source) { return simulator(source).simulator_code(); }

// A log for lines outside a flight: the application log.
Log app_log(const Log& log) {
  if (log) return log;
  return [](const std::string& line) { base::logger()->warn("{}", line); };
}

// Records of a list only.
Json records(const Json& list) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const Json& item : list)
    if (item.is_object()) out.push_back(item);
  return out;
}

// A constant instead of #ifdef blocks at each use, so the code behind it is compiled on every
// platform.
constexpr bool kWindows =
#ifdef _WIN32
    true;
#else
    false;
#endif

}  // namespace

// ---------------------------------------------------------------- simulator codes

sim::Source& simulator(sim::Source& source) {
  sim::Source* s = &source;
  // The bound also ends a chain that loops back on itself. With six wrappers the result is still a
  // wrapper, the sixth, and its own simulator code is what callers get.
  for (int i = 0; i < 5; ++i) {
    sim::Source* inner = s->wrapped();
    if (inner == nullptr) break;
    s = inner;
  }
  return *s;
}

// Expects the source already unwrapped by simulator(), as the callers here pass it. Without an
// FSUIPC link the 0 means "unknown", which profile_sim_for relies on.
int fsuipc_version(sim::Source& inner) {
  sim::FsuipcLink* link = inner.fsuipc_link();
  return link ? link->ipc().fs_version() : 0;
}

// The version matters for "fsuipc" alone: "xplane" stays "xplane" whatever the version, and "demo"
// gives an empty string because it is not in kSimCodes.
std::string sim_code_for(std::string_view code, int fs_version) {
  if (!one_of(kSimCodes, code)) return {};
  if (code == "fsuipc" && std::find(kFsMsfs.begin(), kFsMsfs.end(), fs_version) != kFsMsfs.end())
    return "msfs";
  return std::string(code);
}

// MSFS versions have already become "msfs" in sim_code_for, so an "fsuipc" left over here with a
// non-zero version is another simulator and becomes "p3d". An unknown version must not be taken
// for one, hence the test against 0.
std::string profile_sim_for(std::string_view code, int fs_version) {
  std::string rules = sim_code_for(code, fs_version);
  if (rules == "fsuipc" && fs_version != 0) return "p3d";
  return rules;
}

std::string sim_code(sim::Source& source) {
  sim::Source& inner = simulator(source);
  return sim_code_for(inner.simulator_code(), fsuipc_version(inner));
}

std::string profile_sim(sim::Source& source) {
  sim::Source& inner = simulator(source);
  return profile_sim_for(inner.simulator_code(), fsuipc_version(inner));
}

std::optional<LinkHealth> link_health(sim::Source& inner) {
  sim::FsuipcLink* link = inner.fsuipc_link();
  if (!link) return std::nullopt;
  return LinkHealth{link->health().transport(), link->health().report()};
}

// ---------------------------------------------------------------- the profile wrapper

ProfiledSource::ProfiledSource(std::shared_ptr<sim::Source> source, const Json& profiles,
                               AddonKit kit)
    : SourceWrapper(std::move(source)),
      known_(aircraft::read_profiles(profiles)),
      kit_(std::move(kit)) {
  if (!kit_.rules) kit_.rules = std::make_shared<aircraft::StandardRules>();
}

// The order of the steps matters: match on a new title, let the PMDG feed see the raw sample,
// apply the profile rules, and put the PMDG values on last so that they win over the rules.
std::optional<Snapshot> ProfiledSource::read() {
  auto got = inner().read();
  if (!got) return got;
  Snapshot sample = std::move(*got);
  const aircraft::ProfileRules& rules = *kit_.rules;
  const std::string rules_code = sim_code(*this);
  const bool msfs_family = one_of(kMsfs, rules_code);

  // Matching runs only when the title changes. A sample with a missing or empty title keeps the
  // last title, ICAO code and profile, so a gap in the readings does not drop the corrections.
  if (sample.aircraft_title && !sample.aircraft_title->empty() && sample.aircraft_title != title_) {
    title_ = sample.aircraft_title;
    icao_ = sample.aircraft_icao;
    const std::string icao = icao_.value_or("");
    // Asks for the connection, not the rules code: FSUIPC on MSFS has the rules code "msfs" but
    // the simulator code "fsuipc", so it counts as having no input events.
    const bool input_events = simulator(*this).simulator_code() == "msfs";
    std::string matching = *title_;
    // The package folder is looked up only when no built-in profile fits the bare title. It is
    // then appended to the text to match; with an empty package the strip removes the trailing
    // blank, so "A320 " becomes "A320" again.
    if (msfs_family && !rules.match(kit_.built_in, *title_, icao, rules_code, input_events)) {
      std::string package = kit_.package_name ? kit_.package_name(*title_) : std::string();
      matching = std::string(strip(*title_ + " " + package));
    }
    // Matching uses profile_sim, not rules_code: FSUIPC on a known simulator other than MSFS is
    // "p3d" here and "fsuipc" for the rules below.
    profile_ = rules.complete(known_, matching, icao, profile_sim(*this), input_events);
  }

  bool pmdg_applies = false;
  // A feed for one family must not touch another aircraft, so a "737" feed is ignored once the
  // title belongs to a "777". The feed stays set and applies again if the title changes back.
  if (pmdg && title_ && kit_.pmdg_family) {
    auto family = kit_.pmdg_family(*title_);
    pmdg_applies = family && *family == pmdg->family();
  }
  if (pmdg_applies) pmdg->compare(sample);

  const aircraft::AircraftProfile* approved = nullptr;
  // Points into profile_, which is replaced only in the title step above, so it holds for the rest
  // of this call. Built-in profiles do not count as approved.
  if (profile_ && !profile_->built_in) approved = &*profile_;

  const bool have_known = !known_.empty();
  if (have_known || profile_) {
    // Applies only when the crew centre has profiles but none of them matched this aircraft. It
    // comes before apply, which may still use a built-in profile.
    if (have_known && !approved && title_ && msfs_family)
      sample = rules.untaught(std::move(sample), *title_);
    // Declared outside the call because apply receives a pointer to it. Without readers the
    // pointer is null.
    std::optional<aircraft::AddonValues> values;
    if (hidden) values = hidden->values();
    sample = rules.apply(std::move(sample), profile_ ? &*profile_ : nullptr,
                         values ? &*values : nullptr);
  }
  // Runs even when no profile is known or matched, and uses the remembered title and ICAO code,
  // not those of this sample.
  sample = rules.unmeasured(std::move(sample), title_.value_or(""), have_known ? approved : nullptr,
                            rules_code, icao_.value_or(""));

  if (pmdg_applies) {
    Json applied = pmdg->applied();
    if (applied.is_object() && !applied.empty()) {
      // Changes go to a copy that replaces the sample only if at least one field was set.
      // Otherwise the cleared transponder mode is dropped with the copy and the simulator's own
      // mode stays.
      Snapshot changed = sample;
      bool any = false;
      if (applied.contains("transponder")) changed.transponder_mode.reset();
      for (const auto& [name, value] : applied.items()) {
        if (!tracking::field_id(name)) continue;
        try {
          tracking::set_field(changed, name, value);
          any = true;
        } catch (const Error&) {
          // A value the sample cannot hold is left out; the simulator's reading stays.
        }
      }
      if (any) sample = std::move(changed);
    }
  }
  return sample;
}

// ---------------------------------------------------------------- setup

Json detail::setup_block(std::string_view code, const std::optional<LinkHealth>& health,
                         const std::optional<aircraft::AircraftProfile>& profile) {
  // An unlisted code gives "simulator" as the sim and the code itself as the connection. The
  // transport goes in brackets before the cut to 20: "FSUIPC" with an 11-letter transport is 6 + 2
  // + 11 + 1 = 20 and just fits.
  Json out = Json::object();
  out["acars"] = std::string(base::kAppVersion);
  out["os"] = utf8_cut(base::os_name(), 40);
  std::string sim_name = "simulator";
  std::string connection(code);
  for (const auto& c : kConnections) {
    if (c.code == code) {
      sim_name = c.sim;
      connection = c.connection;
    }
  }
  const bool linked = health && !health->transport.empty();
  if (linked) connection += " (" + health->transport + ")";
  out["sim"] = sim_name;
  out["connection"] = utf8_cut(connection, 20);
  if (linked) out["link"] = health->report;
  // The profile goes in only when it came from the crew centre; a built-in one is left out.
  if (profile && !profile->built_in && !profile->pattern.empty())
    out["profile"] = utf8_cut(profile->pattern, 80);
  return out;
}

Json setup_info(sim::Source& source) {
  sim::Source& inner = simulator(source);
  std::optional<aircraft::AircraftProfile> profile;
  // The profile wrapper is the outermost layer the flight loop adds.
  sim::Source* s = &source;
  // Starts with the source itself, so a profile wrapper is found as the outermost layer or further
  // in, and the first one met decides.
  for (int i = 0; i < 5 && s != nullptr; ++i) {
    if (auto* profiled = dynamic_cast<ProfiledSource*>(s)) {
      profile = profiled->profile();
      break;
    }
    s = s->wrapped();
  }
  return detail::setup_block(inner.simulator_code(), link_health(inner), profile);
}

// ---------------------------------------------------------------- recording

RecordingSource::RecordingSource(std::shared_ptr<sim::Source> inner,
                                 const std::filesystem::path& path, std::shared_ptr<Clock> clock,
                                 Log log)
    : SourceWrapper(std::move(inner)),
      path_(path),
      clock_(clock ? std::move(clock) : SystemClock::shared()),
      log_(app_log(log)),
      start_(clock_->monotonic()) {
  // Append mode keeps earlier recordings in the file. Sample times count from start_, so each new
  // recording begins again near 0. start_ reads clock_, which must therefore stay declared before
  // it.
  file_ = std::fopen(path_.c_str(), "ab");
  if (file_ == nullptr) {
    // Saved at once, because building the message can change errno.
    int code = errno;
    throw SystemFailure("can't open " + path_.string() + ": " + std::strerror(code), code);
  }
}

RecordingSource::~RecordingSource() {
  if (file_ != nullptr) std::fclose(file_);
}

// Setting file_ to null is what stops recording: later reads skip the write, the destructor does
// not close twice, and the message is logged only once.
void RecordingSource::fail(const std::string& why) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  log_("Recording samples stopped: " + path_.string() + " can't be written (" + why + ").");
}

std::optional<Snapshot> RecordingSource::read() {
  auto sample = inner().read();
  // Without a sample nothing is written, so gaps show in the recording only as a jump in time.
  if (!sample || file_ == nullptr) return sample;
  std::string line;
  try {
    line = sim::recording_line(clock_->monotonic() - start_, *sample);
  } catch (const std::exception& e) {
    fail(e.what());
    return sample;
  }
  // Cleared so that an error left by an earlier call is not blamed on this write; if it is still 0
  // after a failure, the text is "write failed".
  errno = 0;
  bool ok = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
  // Flushed after every line, so samples already read are not left in the program's buffer if it
  // dies. The flush stands left of && so that it runs even after a short write.
  ok = std::fflush(file_) == 0 && ok;
  if (!ok) fail(errno != 0 ? std::strerror(errno) : "write failed");
  return sample;
}

// A second call skips the file but closes the inner source again. Reads after it still pass
// through, unrecorded.
void RecordingSource::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  inner().close();
}

namespace {

std::filesystem::path expand_home(std::string_view text) {
  // Only a bare "~" or one followed by a slash is expanded: "~/rec.jsonl" goes under the home
  // folder, while "~pilot/rec.jsonl" stays as written.
  if (text.empty() || text[0] != '~' || (text.size() > 1 && text[1] != '/' && text[1] != '\\')) {
    return std::filesystem::path(std::string(text));
  }
  const char* home = std::getenv("HOME");
#ifdef _WIN32
  if (home == nullptr || *home == '\0') home = std::getenv("USERPROFILE");
#endif
  if (home == nullptr || *home == '\0') return std::filesystem::path(std::string(text));
  // The leading slashes must go, because joining a path with an absolute one discards the left
  // side: home / "/rec" would be "/rec".
  std::string rest(text.substr(1));
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.erase(rest.begin());
  return rest.empty() ? std::filesystem::path(home) : std::filesystem::path(home) / rest;
}

}  // namespace

std::shared_ptr<sim::Source> maybe_record(std::shared_ptr<sim::Source> source, const Log& log) {
  const char* env = std::getenv(kRecordEnv);
  if (env == nullptr) return source;
  std::string_view wanted = strip(env);
  if (wanted.empty()) return source;
  std::filesystem::path path = expand_home(wanted);
  try {
    // The source is copied, not moved, so the handler below still has it to return when the file
    // cannot be opened.
    return std::make_shared<RecordingSource>(source, path, SystemClock::shared(), log);
  } catch (const SystemFailure& e) {
    app_log(log)("Recording samples is off: " + path.string() + " can't be opened (" + e.what() +
                 ").");
    return source;
  }
}

// ---------------------------------------------------------------- add-on set-up

Json detail::profiles(crewcentre::CrewCentre* client) {
  // Without a client the profile wrapper still works, with the built-in profiles alone.
  if (client == nullptr) return Json::array();
  try {
    return records(client->aircraft_profiles());
  } catch (const std::exception&) {
    return Json::array();
  }
}

Json detail::lvar_probes(crewcentre::CrewCentre* client, sim::Source& source) {
  // Uses the inner code, so FSUIPC gets the probes on whatever simulator it is connected to.
  const std::string code = inner_code(source);
  if (client == nullptr || (code != "fsuipc" && code != "msfs")) return Json::array();
  try {
    Json probes = client->lvar_probes();
    return probes.is_array() ? probes : Json::array();
  } catch (const std::exception&) {
    return Json::array();
  }
}

std::optional<Json> detail::xplane_learning(crewcentre::CrewCentre* client, sim::Source& source) {
  const std::string code = inner_code(source);
  const bool xplane = code == "xplane";
  // Nothing means that learning does not apply here, while an empty list means it applies but has
  // no candidates. FSUIPC on MSFS has the rules code "msfs" and so gets nothing.
  if (!xplane && !(code == "fsuipc" && sim_code(source) != "msfs")) return std::nullopt;
  if (client == nullptr) return Json::array();
  try {
    Json list = xplane ? client->xplane_learning() : client->fsuipc_learning();
    return list.is_array() ? list : Json::array();
  } catch (const std::exception&) {
    return Json::array();
  }
}

bool detail::discovers(sim::Source& source) {
  const std::string code = inner_code(source);
  return kWindows && (code == "msfs" || code == "fsuipc");
}

bool detail::addon_reading(crewcentre::CrewCentre* client) {
  if (client == nullptr) return true;
  try {
    return client->addon_reading();
  } catch (const std::exception&) {
    return true;
  }
}

bool detail::reads_both(sim::Source& source) { return kWindows && inner_code(source) == "msfs"; }

std::shared_ptr<aircraft::Readers> detail::read_addon(sim::Source& source, bool on,
                                                      std::shared_ptr<aircraft::Runner> runner,
                                                      const Log& log) {
  // Looks at the given source only and does not unwrap, so the profile wrapper must be the
  // outermost layer.
  auto* wrapper = dynamic_cast<ProfiledSource*>(&source);
  if (wrapper == nullptr) return nullptr;
  const auto& profile = wrapper->profile();
  if (!profile || aircraft::lvar_names(*profile).empty()) {
    // Clears the readers of the previous aircraft, whose values read() would otherwise go on
    // applying to this one.
    wrapper->hidden = nullptr;
    return nullptr;
  }
  const AddonKit& kit = wrapper->kit();
  std::shared_ptr<aircraft::Readers> readers;
  if (kit.readers) readers = kit.readers(*profile, on);
  // Gives callers a reader set whenever the profile names add-on variables, even if the kit
  // supplies none. With reading off, the set is returned without readers being added here.
  if (!readers) readers = std::make_shared<aircraft::NoReaders>(on);
  if (on) {
    sim::Source& inner = simulator(source);
    const std::string code = inner.simulator_code();
    try {
      bool watched = false;
      // Profile variables come first; the plain add-on variables are tried only when the source
      // has none. A reader is added only if the watch was accepted.
      if (auto* pv = inner.profile_variables()) {
        watched = pv->watch_profile(readers->names());
      } else if (auto* av = inner.addon_variables()) {
        watched = av->watch_lvars(readers->names());
      }
      if (watched && kit.source_reader) {
        if (auto reader = kit.source_reader(code, inner)) readers->add(std::move(reader));
      }
    } catch (const std::exception& e) {
      if (log) log("Add-on variables can't be read through SimConnect (" + error_kind(e) + ").");
    }
    if (runner && kit.mobiflight_reader) {
      if (auto reader = kit.mobiflight_reader(runner)) readers->add(std::move(reader));
    }
    // Tests the inner code, so a direct MSFS connection gets no FSUIPC reader here.
    if (code == "fsuipc" && kit.fsuipc_reader) {
      if (auto reader = kit.fsuipc_reader(readers->names(), wrapper->title().value_or(""))) {
        readers->add(std::move(reader));
      }
    }
  }
  wrapper->hidden = readers;
  return readers;
}

std::shared_ptr<aircraft::Watcher> detail::watch(const AddonKit& kit, const Json& probes,
                                                 std::string_view title) {
  // Calling an empty std::function throws, so the part is tested first. Failure and "no watcher"
  // look the same to the caller, and the flight goes on.
  if (!kit.watch) return nullptr;
  try {
    return kit.watch(probes, title);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<aircraft::Feed> detail::pmdg(const AddonKit& kit, std::string_view title,
                                             const Log& log) {
  if (!kit.pmdg_start) return nullptr;
  try {
    return kit.pmdg_start(title, log);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace acars::flight
