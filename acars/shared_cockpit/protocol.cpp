/*
 * Turns received text into typed messages and typed messages back into compact text. `parse`
 * limits the length, reads the JSON and passes it to `clean`, which picks a checker by the "t"
 * field. The checkers here build a fresh record from the fields they know, so unknown fields
 * vanish and a failed required field drops the whole message. `dumps` goes the other way: it
 * writes "t", then `Writer` adds the fields of the alternative the variant holds. The remaining
 * functions compare two hello records and derive a profile's key; nothing is remembered between
 * calls.
 */
#include "acars/shared_cockpit/protocol.hpp"

#include <array>
#include <cmath>
#include <exception>
#include <string_view>
#include <utility>

#include "acars/common/crypto.hpp"
#include "acars/common/json.hpp"
#include "acars/common/text.hpp"
#include "acars/shared_cockpit/direct.hpp"

namespace acars::cockpit {

namespace {

// Both ends of a bound are allowed, so 86400 passes as well as 0; the runner's clock comparison
// treats the two as the same moment.
constexpr std::array<Bound, 3> kTimeBounds{{{0, 86400}, {1, 366}, {1900, 2200}}};
// Pressure, wind direction and wind speed, in the order `weather_differs` reads them.
constexpr std::array<Bound, 3> kWeatherBounds{{{850, 1100}, {0, 360}, {0, 300}}};

// Longer texts are cut to these lengths, not refused.
constexpr std::size_t kHelloText = 120;
constexpr std::size_t kNameText = 80;

// A finite JSON number that is not a boolean.
std::optional<double> number_of(const Json& v) {
  if (!is_number(v)) return std::nullopt;
  double x = v.get<double>();
  // NaN has to go here: a test such as `x < low || x > high` is false for it, so the range checks
  // of the callers would let it through.
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

// A whole number written without fraction; booleans pass as 1 and 0 unless refused.
std::optional<std::int64_t> integer_of(const Json& v, bool bools = true) {
  if (v.is_boolean()) {
    // The callers that pass false are hello's "e" and watch's "u", where true must not be taken
    // for the number 1.
    if (!bools) return std::nullopt;
    return v.get<bool>() ? 1 : 0;
  }
  return int_value(v);
}

// Any value as text: a text as it is, missing/null/false/empty as "", others as JSON.
std::string text_of(const Json& v, std::size_t cut) {
  if (!truthy(v)) return {};
  if (v.is_string()) return utf8_cut(v.get_ref<const std::string&>(), cut);
  return utf8_cut(to_text(v, DumpOptions{.compact = true}), cut);
}

// A hello's text field: a text cut to its length, missing or null as ""; another type is
// no text (0 and false are not an empty one).
std::optional<std::string> hello_text(const Json& v) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return std::nullopt;
  return utf8_cut(v.get_ref<const std::string&>(), kHelloText);
}

// A non-text or an unknown name gives an empty seat. The caller decides what that means:
// `clean_roles` drops the message, while hello and peer carry on without a seat.
std::optional<Seat> seat_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return seat_from(v.get_ref<const std::string&>());
}

// All or nothing: the list must have exactly N entries, each within its bounds. A position with 12
// numbers, or with a latitude of 90.5, yields nullopt and not a shortened or clamped vector.
template <std::size_t N>
std::optional<std::array<double, N>> vector_of(const Json& v, const std::array<Bound, N>& bounds) {
  if (!v.is_array() || v.size() != N) return std::nullopt;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto x = number_of(v[i]);
    if (!x || *x < bounds[i].low || *x > bounds[i].high) return std::nullopt;
    out[i] = *x;
  }
  return out;
}

// A list of at most `most` entries, each null or a number within [low, high].
std::optional<std::vector<Slot>> slots_of(const Json& v, std::size_t most, double low,
                                          double high) {
  if (!v.is_array() || v.size() > most) return std::nullopt;
  std::vector<Slot> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (e.is_null()) {
      // A null keeps its place in the list, so the entries after it still stand at their own tank,
      // station or engine index.
      out.emplace_back(std::nullopt);
      continue;
    }
    auto x = number_of(e);
    if (!x || *x < low || *x > high) return std::nullopt;
    out.emplace_back(*x);
  }
  return out;
}

// The most lenient checker: only a text field of the wrong type drops a hello. A missing version
// number becomes 0, which `mismatch` can then report as a difference instead of the hello
// vanishing silently.
std::optional<Message> clean_hello(const Json& o) {
  Hello h;
  h.v = integer_of(member(o, "v")).value_or(0);
  constexpr std::array<std::pair<std::string_view, std::string Hello::*>, 5> kTexts{
      {{"sim", &Hello::sim},
       {"aircraft", &Hello::aircraft},
       {"version", &Hello::version},
       {"profile", &Hello::profile},
       {"ofp", &Hello::ofp}}};
  for (const auto& [name, field] : kTexts) {
    auto text = hello_text(member(o, name));
    if (!text) return std::nullopt;
    h.*field = std::move(*text);
  }
  h.host = seat_of(member(o, "host"));
  h.control = seat_of(member(o, "control"));
  auto e = integer_of(member(o, "e"), false);
  // Anything outside 0 to 2147483647, or not a whole number, counts as 0 and does not drop the
  // hello.
  h.e = (e && *e >= 0 && *e < 2147483648LL) ? *e : 0;
  return h;
}

// Unlike in a hello, both seats are required here, because `Roles` has no empty state for them.
std::optional<Message> clean_roles(const Json& o) {
  auto n = integer_of(member(o, "n"));
  auto host = seat_of(member(o, "host"));
  auto control = seat_of(member(o, "control"));
  auto e = integer_of(member(o, "e"));
  if (!n || !host || !control || !e) return std::nullopt;
  return Roles{*n, *host, *control, *e};
}

// Serves both `Ask` and `Offer`, which have the same two fields; T only decides which record comes
// out.
template <class T>
std::optional<Message> clean_request(const Json& o) {
  auto n = integer_of(member(o, "n"));
  const Json& w = member(o, "what");
  if (!n || !w.is_string()) return std::nullopt;
  auto what = what_from(w.get_ref<const std::string&>());
  if (!what) return std::nullopt;
  return T{*n, *what};
}

// One bad pair drops the whole message, so a list is never half taken over. An empty list passes.
std::optional<Message> clean_set(const Json& o, std::size_t switches) {
  const Json& list = member(o, "i");
  if (!list.is_array() || list.size() > switches) return std::nullopt;
  Set s;
  s.i.reserve(list.size());
  for (const Json& pair : list) {
    if (!pair.is_array() || pair.size() != 2) return std::nullopt;
    auto index = integer_of(pair[0]);
    auto value = number_of(pair[1]);
    // With 5 switches the indexes 0 to 4 pass and 5 is refused, so a passed index can be used on a
    // list of that size.
    if (!index || !value || *index < 0 || static_cast<std::uint64_t>(*index) >= switches) {
      return std::nullopt;
    }
    s.i.emplace_back(*index, *value);
  }
  return s;
}

// An entry's position is its item index, so the list must be exactly as long as the receiver's
// item list. A null stands for an item without a value.
std::optional<Message> clean_full(const Json& o, std::size_t switches) {
  const Json& list = member(o, "v");
  auto e = integer_of(member(o, "e"));
  if (!list.is_array() || list.size() != switches || !e) return std::nullopt;
  Full f;
  f.v.reserve(list.size());
  for (const Json& entry : list) {
    if (entry.is_null()) {
      f.v.emplace_back(std::nullopt);
      continue;
    }
    auto x = number_of(entry);
    if (!x) return std::nullopt;
    f.v.emplace_back(*x);
  }
  f.e = *e;
  return f;
}

// The flight figures are optional: if "f" is missing or one figure is out of range, `f` stays
// empty and the position still counts.
std::optional<Message> clean_pos(const Json& o) {
  auto p = vector_of(member(o, "p"), kPositionBounds);
  auto ts = number_of(member(o, "ts"));
  auto k = integer_of(member(o, "k"));
  if (!p || !ts || !k) return std::nullopt;
  return Pos{*k, *ts, *p, vector_of(member(o, "f"), kFlightBounds)};
}

// Fuel, payload and engines are required. The other fields are judged one by one, and a bad one is
// left empty without costing the message.
std::optional<Message> clean_st(const Json& o) {
  constexpr double kMost = 1000000;
  auto fu = slots_of(member(o, "fu"), kMaxTanks, 0, kMost);
  auto pl = slots_of(member(o, "pl"), kMaxStations, 0, kMost);
  auto en = slots_of(member(o, "en"), kMaxEngines, 0, 1);
  if (!fu || !pl || !en) return std::nullopt;
  St s;
  s.fu = std::move(*fu);
  s.pl = std::move(*pl);
  s.en = std::move(*en);
  // Up to four throttles; a shorter list is accepted as well.
  s.th = slots_of(member(o, "th"), 4, -1, 1);
  s.tm = vector_of(member(o, "tm"), kTimeBounds);
  auto sr = number_of(member(o, "sr"));
  // A rate of 0.05 or 200 leaves `sr` empty, which `sky_actions` takes as nothing to match.
  if (sr && *sr >= 0.1 && *sr <= 128) s.sr = *sr;
  s.wx = vector_of(member(o, "wx"), kWeatherBounds);
  return s;
}

// Kind names must match exactly, and an unknown one falls through to the nullopt at the end. A new
// kind needs a branch here, a `Writer` overload, a variant alternative and a name in `kKindNames`.
std::optional<Message> clean(const Json& o, std::size_t switches) {
  if (!o.is_object()) return std::nullopt;
  const Json& t = member(o, "t");
  if (!t.is_string()) return std::nullopt;
  const std::string& kind = t.get_ref<const std::string&>();
  if (kind == "hello") return clean_hello(o);
  if (kind == "roles") return clean_roles(o);
  if (kind == "ask") return clean_request<Ask>(o);
  if (kind == "offer") return clean_request<Offer>(o);
  // These three kinds carry a single number, under "n" for `No` and under "k" for the other two.
  if (kind == "no" || kind == "ping" || kind == "pong") {
    auto n = integer_of(member(o, kind == "no" ? "n" : "k"));
    if (!n) return std::nullopt;
    if (kind == "no") return No{*n};
    if (kind == "ping") return Ping{*n};
    return Pong{*n};
  }
  if (kind == "set") return clean_set(o, switches);
  if (kind == "full") return clean_full(o, switches);
  if (kind == "pos") return clean_pos(o);
  if (kind == "st") return clean_st(o);
  if (kind == "ctl") {
    auto a = vector_of(member(o, "a"), kControlBounds);
    if (!a) return std::nullopt;
    return Ctl{*a};
  }
  // Never refused: a missing or empty "p" reads as false.
  if (kind == "pz") return Pz{truthy(member(o, "p"))};
  if (kind == "sync") return Sync{};
  if (kind == "bye") return Bye{};
  // Never refused either: a missing name becomes "" and an unknown role stays empty, so the news
  // of presence always gets through.
  if (kind == "peer") {
    return Peer{truthy(member(o, "present")), text_of(member(o, "name"), kNameText),
                seat_of(member(o, "role"))};
  }
  // Stricter than peer, because the number identifies the watcher: without a whole "u" and a text
  // name the message is dropped.
  if (kind == "watch") {
    auto u = integer_of(member(o, "u"), false);
    const Json& name = member(o, "name");
    if (!u || !name.is_string()) return std::nullopt;
    return Watch{*u, utf8_cut(name.get_ref<const std::string&>(), kNameText),
                 truthy(member(o, "present"))};
  }
  if (kind == "direct") {
    auto offer = parse_offer(o);
    if (!offer) return std::nullopt;
    return *offer;
  }
  return std::nullopt;
}

Json real(double x) { return Json(x); }

Json slots_json(const std::vector<Slot>& slots) {
  Json out = Json::array();
  for (const Slot& s : slots) out.push_back(s ? real(*s) : Json(nullptr));
  return out;
}

template <std::size_t N>
Json array_json(const std::array<double, N>& values) {
  Json out = Json::array();
  for (double x : values) out.push_back(real(x));
  return out;
}

// A missing seat is written as "", which `seat_of` reads back as no seat, so the value survives
// the round trip.
Json seat_json(const std::optional<Seat>& s) { return s ? std::string(seat_name(*s)) : ""; }

// Adds a message's fields to the object `dumps` has already given its "t". `std::visit` needs an
// overload for every alternative, so a new message type without one does not compile.
struct Writer {
  Json& o;
  void operator()(const Hello& m) const {
    o["v"] = m.v;
    o["sim"] = m.sim;
    o["aircraft"] = m.aircraft;
    o["version"] = m.version;
    o["profile"] = m.profile;
    o["ofp"] = m.ofp;
    o["host"] = seat_json(m.host);
    o["control"] = seat_json(m.control);
    o["e"] = m.e;
  }
  void operator()(const Roles& m) const {
    o["n"] = m.n;
    o["host"] = seat_name(m.host);
    o["control"] = seat_name(m.control);
    o["e"] = m.e;
  }
  void operator()(const Ask& m) const {
    o["n"] = m.n;
    o["what"] = what_name(m.what);
  }
  void operator()(const Offer& m) const {
    o["n"] = m.n;
    o["what"] = what_name(m.what);
  }
  void operator()(const No& m) const { o["n"] = m.n; }
  void operator()(const Set& m) const {
    Json list = Json::array();
    for (const auto& [index, value] : m.i) list.push_back(Json::array({index, real(value)}));
    o["i"] = std::move(list);
  }
  void operator()(const Full& m) const {
    o["v"] = slots_json(m.v);
    o["e"] = m.e;
  }
  void operator()(const Pos& m) const {
    o["k"] = m.k;
    o["ts"] = real(m.ts);
    o["p"] = array_json(m.p);
    // Null is not an array, so `vector_of` on the receiving side turns it back into an empty
    // optional. The optional fields of `St` work the same way.
    o["f"] = m.f ? array_json(*m.f) : Json(nullptr);
  }
  void operator()(const St& m) const {
    o["fu"] = slots_json(m.fu);
    o["pl"] = slots_json(m.pl);
    o["en"] = slots_json(m.en);
    o["th"] = m.th ? slots_json(*m.th) : Json(nullptr);
    o["tm"] = m.tm ? array_json(*m.tm) : Json(nullptr);
    o["sr"] = m.sr ? real(*m.sr) : Json(nullptr);
    o["wx"] = m.wx ? array_json(*m.wx) : Json(nullptr);
  }
  void operator()(const Ctl& m) const { o["a"] = array_json(m.a); }
  void operator()(const Pz& m) const { o["p"] = m.p ? 1 : 0; }
  void operator()(const Sync& /*m*/) const {}
  void operator()(const Ping& m) const { o["k"] = m.k; }
  void operator()(const Pong& m) const { o["k"] = m.k; }
  void operator()(const Peer& m) const {
    o["present"] = m.present;
    o["name"] = m.name;
    o["role"] = seat_json(m.role);
  }
  void operator()(const Watch& m) const {
    o["u"] = m.u;
    o["name"] = m.name;
    o["present"] = m.present;
  }
  void operator()(const Bye& /*m*/) const {}
  void operator()(const DirectOffer& m) const {
    o["k"] = m.k;
    Json list = Json::array();
    for (const Candidate& c : m.c) list.push_back(Json::array({c.address, c.port}));
    o["c"] = std::move(list);
  }
};

// Indexed by the variant's alternative number, so the order must be that of `Message`: `Hello` is
// 0, `St` is 8, `DirectOffer` is 17.
constexpr std::array<std::string_view, 18> kKindNames{
    "hello", "roles", "ask",  "offer", "no",   "set",  "full",  "pos", "st",
    "ctl",   "pz",    "sync", "ping",  "pong", "peer", "watch", "bye", "direct"};
// Catches a missing or extra name, but not two names in swapped places.
static_assert(kKindNames.size() == std::variant_size_v<Message>);

}  // namespace

std::optional<Seat> seat_from(std::string_view text) noexcept {
  if (text == "captain") return Seat::kCaptain;
  if (text == "first_officer") return Seat::kFirstOfficer;
  return std::nullopt;
}

std::string_view seat_name(Seat seat) noexcept {
  return seat == Seat::kCaptain ? "captain" : "first_officer";
}

std::optional<What> what_from(std::string_view text) noexcept {
  if (text == "host") return What::kHost;
  if (text == "control") return What::kControl;
  if (text == "fly") return What::kFly;
  return std::nullopt;
}

std::string_view what_name(What what) noexcept {
  switch (what) {
    case What::kHost:
      return "host";
    case What::kControl:
      return "control";
    case What::kFly:
      return "fly";
  }
  // Reached only by a value outside the enum; all three named values return above.
  return "host";
}

std::string_view kind_name(const Message& m) noexcept { return kKindNames.at(m.index()); }

// Used in both directions: `Runner` sends only these kinds over the direct path and ignores others
// that arrive on it.
bool is_fast_kind(std::string_view kind) noexcept {
  return kind == "st" || kind == "ctl" || kind == "pos" || kind == "ping" || kind == "pong";
}

bool is_fast(const Message& m) noexcept { return is_fast_kind(kind_name(m)); }

std::optional<Message> parse(std::string_view text, std::size_t switches) noexcept {
  try {
    // Cheap refusal first: no text of more bytes than allowed characters times four can pass.
    if (text.size() > kMaxMessage * 4 || utf8_length(text) > kMaxMessage) return std::nullopt;
    return clean(parse_json(text), switches);
  } catch (const std::exception&) {
    // The function is noexcept, so an exception from the JSON reader or a checker has to end here;
    // escaping would terminate the program.
    return std::nullopt;
  }
}

std::string dumps(const Message& m) {
  Json o = Json::object();
  o["t"] = kind_name(m);
  std::visit(Writer{o}, m);
  return to_text(o, DumpOptions{.compact = true, .ensure_ascii = true, .allow_nan = false});
}

std::vector<std::string> mismatch(const Hello& own, const Hello& other) {
  std::vector<std::string> out;
  if (own.v != other.v) out.emplace_back("ACARS version");
  if (own.sim != other.sim) out.emplace_back("simulator");
  // The version is compared only for the same aircraft; two different aircraft give one reason,
  // not two.
  if (own.aircraft != other.aircraft) {
    out.emplace_back("aircraft");
  } else if (own.version != other.version) {
    out.emplace_back("aircraft version");
  }
  if (own.profile != other.profile) out.emplace_back("switch list");
  // A side without a flight plan does not conflict with one that has it; only two different
  // non-empty plans do.
  if (!own.ofp.empty() && !other.ofp.empty() && own.ofp != other.ofp) {
    out.emplace_back("flight plan");
  }
  return out;
}

std::string tolerance_text(const Item& item) {
  // With `tol_whole`, 10.0 becomes "10", while 2.5 goes to `float_repr`. The finite test must come
  // before the cast: infinity equals its own truncation, and converting it to an integer is
  // undefined.
  if (item.tol_whole && std::isfinite(item.tol) && item.tol == std::trunc(item.tol)) {
    return std::to_string(static_cast<long long>(item.tol));
  }
  return float_repr(item.tol);
}

// Hashes the aircraft line followed by one "name|tolerance" line per item, without a final line
// break. The order of the items therefore matters, while label, low and high have no influence on
// the key. Any change to this text changes every key, and two sides building it differently would
// no longer agree.
std::string Profile::key() const {
  std::string text = aircraft_ + "\n";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) text += '\n';
    text += items_[i].name + "|" + tolerance_text(items_[i]);
  }
  return hex_encode(sha256(text)).substr(0, 16);
}

}  // namespace acars::cockpit
