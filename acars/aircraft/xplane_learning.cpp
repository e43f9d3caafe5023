#include "acars/aircraft/xplane_learning.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <tuple>
#include <utility>

#include "acars/aircraft/mobiflight.hpp"
#include "acars/aircraft/profiles.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"

namespace acars::aircraft {

namespace {

template <const std::string_view& Pattern>
const Regex& learning_test() {
  static const Regex kRe{Pattern, RegexOptions{.ignore_case = true}};
  return kRe;
}

bool switchy(std::string_view name) { return learning_test<kSwitchy>().contains(name); }

// Lower case with runs of white space as single blanks, as titles and words are compared.
std::string folded(std::string_view text) { return ascii_lower(join(split_whitespace(text), " ")); }

// A candidate list's word or name as text; anything but a text or a number gives nothing.
std::optional<std::string> candidate_text(const Json& v) {
  if (!v.is_string() && !is_number(v)) return std::nullopt;
  return plain_text(v);
}

// ---- the X-Plane listing

// One dataref of the web API's list, as far as the listing needs it.
struct WebDataref {
  std::optional<std::int64_t> id;
  std::string name;
  std::string type;  // lower case
};

// The listing's order: watch words, switch words and switch-like endings first, then by name.
auto dataref_rank(const WebDataref& d) {
  return std::make_tuple(!watch_word(d.name), !switch_word(d.name), !switchy(d.name),
                         std::string_view(d.name));
}

std::vector<WebDataref> listable(const Json& list) {
  std::vector<WebDataref> out;
  if (!list.is_array()) return out;
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    const std::optional<std::string> name = opt_string(entry, "name");
    if (!name || !switch_like(*name)) continue;
    std::string type = ascii_lower(opt_string(entry, "value_type").value_or(""));
    if (type == "data" || type == "string") continue;
    out.push_back({opt_int(entry, "id"), *name, std::move(type)});
  }
  std::stable_sort(out.begin(), out.end(), [](const WebDataref& a, const WebDataref& b) {
    return dataref_rank(a) < dataref_rank(b);
  });
  return out;
}

const WebGetter& or_default(const WebGetter& get, WebGetter& fallback) {
  if (get) return get;
  fallback = web_getter();
  return fallback;
}

// ---- input events

auto input_rank(const std::string& name) {
  const std::string_view event = std::string_view(name).substr(3);
  return std::make_tuple(!watch_word(event), learning_test<kInputLast>().contains(event),
                         !learning_test<kInputFirst>().contains(event), !switch_word(name),
                         !switchy(name), std::string_view(name));
}

std::vector<std::string> worth_inputs(const std::vector<std::string>& listed_names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& name : listed_names) {
    if (!name.starts_with("IE:") || !worth_watching(std::string_view(name).substr(3))) continue;
    if (seen.insert(name).second) out.push_back(name);
  }
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return input_rank(a) < input_rank(b);
  });
  if (out.size() > kMaxListed) out.resize(kMaxListed);
  return out;
}

}  // namespace

std::optional<std::string_view> axis_kind(std::int64_t number) noexcept {
  for (const AxisKind& a : kAxisKinds) {
    if (a.number == number) return a.kind;
  }
  return std::nullopt;
}

std::vector<std::string> names_for(const Json& candidates, std::string_view title,
                                   const NameRule& good) {
  std::vector<std::string> out;
  const std::string seen_title = folded(title);
  if (seen_title.empty() || !candidates.is_array()) return out;
  std::set<std::string> taken;
  for (const Json& entry : candidates) {
    if (!entry.is_object()) continue;
    std::vector<std::string> words;
    if (const Json& list = acars::member(entry, "words"); list.is_array()) {
      for (const Json& w : list) {
        const std::optional<std::string> text = candidate_text(w);
        if (!text) continue;
        std::string word = ascii_lower(strip(*text));
        if (!word.empty()) words.push_back(std::move(word));
      }
    }
    const bool applies = !words.empty() && std::ranges::all_of(words, [&](const std::string& w) {
      return seen_title.find(w) != std::string::npos;
    });
    if (!applies) continue;
    const Json& names = acars::member(entry, "names");
    if (!names.is_array()) continue;
    for (const Json& n : names) {
      if (out.size() >= kMaxWatch) return out;
      std::optional<std::string> name = candidate_text(n);
      if (!name || taken.count(*name)) continue;
      if (good ? !good(*name) : !is_dataref(*name)) continue;
      taken.insert(*name);
      out.push_back(std::move(*name));
    }
  }
  return out;
}

bool switch_like(std::string_view name) {
  if (name.starts_with("sim/")) return false;
  if (!watch_word(name) && !shown_watch_word(name)) return false;
  static const Regex kAnim{"anim", RegexOptions{.ignore_case = true}};
  if (noise(kAnim.sub(name, ""))) return false;
  return utf8_length(name) <= kMaxNameChars;
}

bool local_host(std::string_view host) noexcept {
  return std::ranges::find(kLocal, host) != kLocal.end();
}

std::optional<std::string> host_of(std::optional<std::string_view> host) {
  if (!host || !local_host(*host)) return std::nullopt;
  return std::string(*host);
}

std::vector<std::string> listed(std::string_view host, const WebGetter& get) {
  std::vector<std::string> out;
  if (!local_host(host)) return out;
  WebGetter fallback;
  const WebGetter& ask = or_default(get, fallback);
  std::vector<WebDataref> datarefs;
  try {
    datarefs = listable(ask("datarefs"));
  } catch (const std::exception&) {
    return out;
  }
  std::set<std::string> gathered;
  auto add = [&](std::string name) {
    if (is_dataref(name) && gathered.insert(name).second) out.push_back(std::move(name));
  };
  std::size_t arrays = 0;
  for (const WebDataref& d : datarefs) {
    if (out.size() >= kMaxListed) break;
    if (!d.type.ends_with("array")) {
      add(d.name);
      continue;
    }
    // The id goes into the request's path, so only a whole number is ever sent.
    if (!d.id || arrays >= kMaxArrays) continue;
    ++arrays;
    Json value;
    try {
      value = ask("datarefs/" + std::to_string(*d.id) + "/value");
    } catch (const std::exception&) {
      continue;
    }
    if (!value.is_array()) continue;
    const std::size_t k = std::min(value.size(), kMaxElements);
    for (std::size_t i = 0; i < k; ++i) add(d.name + "[" + std::to_string(i) + "]");
  }
  if (out.size() > kMaxListed) out.resize(kMaxListed);
  return out;
}

std::vector<std::string> axes(std::string_view host, const WebGetter& get) {
  if (!local_host(host)) return {};
  WebGetter fallback;
  const WebGetter& ask = or_default(get, fallback);
  std::set<std::string> kinds;
  try {
    const Json list = ask("datarefs?filter[name]=" + std::string(kAxesDataref));
    if (!list.is_array()) return {};
    std::optional<std::int64_t> id;
    for (const Json& entry : list) {
      if (entry.is_object() && opt_string(entry, "name") == kAxesDataref) {
        id = opt_int(entry, "id");
        break;
      }
    }
    if (!id) return {};
    const Json value = ask("datarefs/" + std::to_string(*id) + "/value");
    const Json values = value.is_array() ? value : Json::array({value});
    for (const Json& v : values) {
      if (auto n = int_value(v)) {
        if (auto kind = axis_kind(*n)) kinds.emplace(*kind);
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  return {kinds.begin(), kinds.end()};
}

// ---------------------------------------------------------------- input events

InputListing::InputListing(std::shared_ptr<InputEventSource> source) : source_(std::move(source)) {
  try {
    if (!source_) throw BadValue("no source");
    source_->list_input_events();
  } catch (const std::exception&) {
    names_.emplace();
  }
}

std::optional<std::vector<std::string>> InputListing::names() {
  if (names_) return names_;
  std::optional<std::vector<std::string>> events;
  try {
    events = source_->input_events();
    if (!events) return std::nullopt;
  } catch (const std::exception&) {
    events.emplace();
  }
  names_ = worth_inputs(*events);
  return names_;
}

InputLearning::InputLearning(std::shared_ptr<InputEventSource> source)
    : source_(std::move(source)) {
  if (!source_) throw BadValue("InputLearning needs a source");
}

void InputLearning::watch_lvars(const std::vector<std::string>& names) {
  for (std::string& name : source_->learn_inputs(names)) {
    if (std::ranges::find(learned_, name) == learned_.end()) learned_.push_back(std::move(name));
  }
}

std::map<std::string, double> InputLearning::addon_values() {
  const std::map<std::string, double> all = source_->addon_values();
  std::map<std::string, double> out;
  for (const std::string& name : learned_) {
    if (auto it = all.find(name); it != all.end()) out.emplace(name, it->second);
  }
  return out;
}

// ---------------------------------------------------------------- learning

VariableLearning::VariableLearning(std::shared_ptr<LearningSource> source, std::string title,
                                   const std::vector<std::string>& names,
                                   std::shared_ptr<NameListing> listing, std::string sim)
    : source_(std::move(source)),
      title_(std::move(title)),
      sim_(std::move(sim)),
      listing_(std::move(listing)) {
  if (!source_) throw BadValue("VariableLearning needs a source");
  for (const std::string& name : names) {
    if (watched_.size() >= kMaxWatch) break;
    if (std::ranges::find(watched_, name) == watched_.end()) watched_.push_back(name);
  }
  try {
    source_->watch_lvars(watched_);
  } catch (const std::exception& e) {
    error_ = failure_text(e, kErrorChars);
  }
}

void VariableLearning::take_listing() {
  if (!listing_) return;
  std::optional<std::vector<std::string>> names = listing_->names();
  if (!names) return;
  axes_ = listing_->axes();
  listing_.reset();
  std::vector<std::string> fresh;
  const std::size_t room = kMaxWatch - std::min(kMaxWatch, watched_.size());
  for (std::string& name : *names) {
    if (fresh.size() >= room) break;
    if (std::ranges::find(watched_, name) != watched_.end()) continue;
    if (std::ranges::find(fresh, name) != fresh.end()) continue;
    fresh.push_back(std::move(name));
  }
  if (fresh.empty()) return;
  std::optional<std::vector<std::string>> held;
  try {
    source_->watch_lvars(fresh);
    held = source_->addon();
  } catch (const std::exception& e) {
    error_ = failure_text(e, kErrorChars);
    return;
  }
  std::size_t added = 0;
  for (std::string& name : fresh) {
    if (held && std::ranges::find(*held, name) == held->end()) continue;
    watched_.push_back(std::move(name));
    ++added;
  }
  listed_ = added;
}

void VariableLearning::update(std::string_view phase) {
  if (!phase.empty()) phase_ = std::string(phase);
  take_listing();
  std::map<std::string, double> now;
  try {
    now = source_->addon_values();
  } catch (const std::exception&) {
    return;
  }
  for (const std::string& name : watched_) {
    auto got = now.find(name);
    if (got == now.end()) continue;
    const double value = round_half_even(got->second, 3);
    auto had = values_.find(name);
    if (had == values_.end()) {
      first_[name] = phase_;
      values_.emplace(name, value);
      continue;
    }
    if (had->second != value) {
      std::vector<Step>& steps = steps_[name];
      if (steps.empty()) steps.push_back({first_[name], had->second});
      if (steps.size() < kMaxSteps) steps.push_back({phase_, value});
    }
    had->second = value;
  }
}

Json VariableLearning::finish() {
  std::optional<std::map<std::string, double>> answered;
  try {
    answered = source_->lvar_values();
  } catch (const std::exception&) {
    answered.reset();
  }
  std::size_t listed_count = 0;
  if (answered) {
    for (const std::string& name : watched_) listed_count += answered->count(name);
  }
  std::vector<std::pair<std::size_t, std::string>> order;
  for (const auto& [name, steps] : steps_) order.emplace_back(steps.size(), name);
  std::sort(order.begin(), order.end());
  Json changed = Json::object();
  for (const auto& [count, name] : order) {
    Json steps = Json::array();
    for (const Step& s : steps_.at(name)) steps.push_back(Json::array({s.phase, s.value}));
    changed[name] = std::move(steps);
  }
  Json out = Json::object();
  out["aircraft"] = utf8_cut(title_, kTitleChars);
  out["sim"] = sim_;
  out["listed"] = listed_count;
  out["watched"] = watched_.size();
  out["changed"] = std::move(changed);
  if (listed_ > 0) out[sim_ == "msfs" ? "input_events" : "from_xplane"] = listed_;
  if (!axes_.empty()) out["axes"] = axes_;
  if (!error_.empty()) out["error"] = error_;
  return out;
}

// ---------------------------------------------------------------- merging

namespace {

double count_of(const Json& rec, const char* key) {
  if (!rec.is_object()) return 0;
  auto it = rec.find(key);
  return it != rec.end() && it->is_number() && !it->is_boolean() ? it->get<double>() : 0;
}

Json sum(double a, double b) {
  const double s = a + b;
  if (s == static_cast<double>(static_cast<long long>(s)) && s < 9e15 && s > -9e15)
    return static_cast<long long>(s);
  return s;
}

// Nothing there: null, false or a number equal to 0.
bool zero(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  return value.is_number() && value.get<double>() == 0;
}

}  // namespace

Json merged(const Json& discovery, const Json& input_events) {
  Json out = discovery.is_object() ? discovery : Json::object();
  Json changed = Json::object();
  for (const Json* part : {&discovery, &input_events}) {
    if (!part->is_object()) continue;
    auto it = part->find("changed");
    if (it == part->end() || !it->is_object()) continue;
    for (auto c = it->begin(); c != it->end(); ++c) changed[c.key()] = c.value();
  }
  out["changed"] = std::move(changed);
  out["listed"] = sum(count_of(discovery, "listed"), count_of(input_events, "listed"));
  out["watched"] = sum(count_of(discovery, "watched"), count_of(input_events, "watched"));
  // A listing that added no names leaves the key out, as a discovery record without one does.
  if (input_events.is_object()) {
    auto it = input_events.find("input_events");
    if (it != input_events.end() && !zero(*it)) out["input_events"] = *it;
  }
  return out;
}

}  // namespace acars::aircraft
