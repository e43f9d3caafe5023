#include "acars/web/page/page_calls.hpp"

#include <algorithm>
#include <string>

#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"
#include "acars/sim/kind.hpp"
#include "acars/web/page/call_result.hpp"
#include "acars/web/page/views.hpp"

namespace acars::web {
namespace {

// The page's argument `i`; null when the page left it out.
const Json& call_arg(const Json& args, std::size_t i) {
  static const Json kLeftOut;
  if (args.is_null()) return kLeftOut;
  if (!args.is_array()) throw WrongType("the arguments must be a list");
  return i < args.size() ? args[i] : kLeftOut;
}

std::string text_arg(const Json& args, std::size_t i, std::string_view name,
                     std::string_view fallback = "") {
  const Json& v = call_arg(args, i);
  if (v.is_null()) return std::string(fallback);
  if (!v.is_string()) throw WrongType(std::string(name) + " must be a text");
  return v.get<std::string>();
}

// A text, or a number taken as its text.
std::string as_text_arg(const Json& args, std::size_t i, std::string_view name) {
  const Json& v = call_arg(args, i);
  if (v.is_null()) return "";
  if (!v.is_string() && !is_number(v)) throw WrongType(std::string(name) + " must be a text");
  return plain_text(v);
}

bool flag_arg(const Json& args, std::size_t i, std::string_view name, bool fallback) {
  const Json& v = call_arg(args, i);
  if (v.is_null()) return fallback;
  if (!v.is_boolean()) throw WrongType(std::string(name) + " must be true or false");
  return v.get<bool>();
}

// Yes only for true, 1, "1" and "yes"; any other value is no.
bool yes_arg(const Json& args, std::size_t i) {
  const Json& v = call_arg(args, i);
  if (v.is_boolean()) return v.get<bool>();
  if (is_int(v)) return int_value(v) == 1;
  if (v.is_string()) return v == "1" || v == "yes";
  return false;
}

std::int64_t whole_arg(const Json& args, std::size_t i, std::string_view name) {
  const Json& v = call_arg(args, i);
  if (v.is_null()) return 0;
  const auto n = int_value(v);
  if (!n) throw WrongType(std::string(name) + " must be a whole number");
  return *n;
}

tracking::BookingId booking_arg(const Json& args, std::size_t i) {
  const Json& v = call_arg(args, i);
  if (!v.is_null() && !v.is_string() && !is_int(v)) {
    throw WrongType("the booking id must be a whole number or a text");
  }
  return tracking::BookingId(Json(v));
}

std::optional<std::string> optional_text_arg(const Json& args, std::size_t i,
                                             std::string_view name) {
  if (call_arg(args, i).is_null()) return std::nullopt;
  return text_arg(args, i, name);
}

void open_if(Actions& a, const std::optional<std::string>& url, bool ok) {
  if (url && ok) a.open_url(*url);
}

using A = Actions;
using J = const Json&;

const std::vector<PageCall> kCalls = {
    {"start", [](A& a, J) { a.start(); }},
    {"stop", [](A& a, J) { a.stop_flight(); }},
    {"finish", [](A& a, J x) { a.finish_flight(optional_text_arg(x, 0, "notes")); }},
    {"set_notes", [](A& a, J x) { a.set_notes(text_arg(x, 0, "text")); }},
    {"mute", [](A& a, J x) { a.mute(flag_arg(x, 0, "on", true)); }},
    {"send_message", [](A& a, J x) { a.send_chat(text_arg(x, 0, "text")); }},
    {"read_messages", [](A& a, J) { a.read_messages(); }},
    {"refresh", [](A& a, J) { a.refresh_by_hand(); }},
    {"pick_booking", [](A& a, J x) { a.pick_booking(booking_arg(x, 0)); }},
    {"answer_question",
     [](A& a, J x) { a.answer_question(whole_arg(x, 0, "the PIREP id"), text_arg(x, 1, "text")); }},
    {"done", [](A& a, J) { a.done_summary(); }},
    {"answer",
     [](A& a, J x) {
       a.answer(whole_arg(x, 0, "the prompt id"), as_text_arg(x, 1, "choice"),
                text_arg(x, 2, "value"));
     }},
    {"cockpit_link", [](A& a, J) { a.cockpit_link(); }},
    {"cockpit_unlink", [](A& a, J) { a.cockpit_unlink(); }},
    {"cockpit_request", [](A& a, J x) { a.cockpit_press(as_text_arg(x, 0, "what")); }},
    {"cockpit_sync", [](A& a, J) { a.cockpit_sync(); }},
    {"cockpit_watch",
     [](A& a, J x) {
       const std::string which = as_text_arg(x, 0, "which");
       const auto bar = which.find('|');
       if (bar == std::string::npos) {
         a.cockpit_watch(which, "");
       } else {
         a.cockpit_watch(which.substr(0, bar), which.substr(bar + 1));
       }
     }},
    {"cockpit_stop_watching", [](A& a, J) { a.cockpit_stop_watching(); }},
    {"cockpit_unwatch", [](A& a, J x) { a.cockpit_unwatch(as_text_arg(x, 0, "user")); }},
    {"cockpit_share_code", [](A& a, J) { a.cockpit_share_code(); }},
    {"copy_overlay_url", [](A& a, J) { a.copy_overlay_url(); }},
    {"cockpit_invite_pilot", [](A& a, J) { a.cockpit_invite_pilot(); }},
    {"cockpit_cancel_invite", [](A& a, J) { a.cockpit_cancel_invite(); }},
    {"cockpit_join_code", [](A& a, J) { a.cockpit_join_code(); }},
    {"cockpit_answer", [](A& a, J x) { a.cockpit_answer(yes_arg(x, 0)); }},
    {"watch_live", [](A& a, J x) { a.watch_live(yes_arg(x, 0)); }},
    {"open_efb", [](A& a, J) { a.open_efb(); }},
    {"open_booking_page", [](A& a, J) { a.open_booking_page(); }},
    {"open_refused_link",
     [](A& a, J) {
       const auto refused = a.booking_refused();
       const auto link = refused ? first_link(*refused) : std::nullopt;
       open_if(a, link, link && under_site(*link, a.site()));
     }},
    {"open_question",
     [](A& a, J x) {
       const Json& id = call_arg(x, 0);
       if (!id.is_null() && !id.is_string() && !is_number(id)) {
         throw WrongType("the PIREP id must be a whole number or a text");
       }
       const auto url = a.question_url(id.is_null() ? "0" : plain_text(id));
       open_if(a, url, url && under_site(*url, a.site()));
     }},
    {"open_my_aircraft", [](A& a, J) { a.open_my_aircraft(); }},
    {"open_terms", [](A& a, J) { a.open_terms(); }},
    {"open_pirep",
     [](A& a, J) {
       const auto url = a.summary_url();
       open_if(a, url, url && under_site(*url, a.site()));
     }},
    {"open_verify",
     [](A& a, J) {
       const auto url = a.verify_url();
       open_if(a, url, url && url->starts_with("http"));
     }},
    {"open_logs", [](A& a, J) { a.logs_folder(); }},
    {"report_problem", [](A& a, J) { a.report_problem(); }},
    {"discard_unreadable", [](A& a, J) { a.discard_unreadable(); }},
    {"compact", [](A& a, J x) { a.set_compact(flag_arg(x, 0, "on", true)); }},
    {"browser_sign_in", [](A& a, J) { a.browser_sign_in(); }},
    {"cancel_browser_sign_in", [](A& a, J) { a.cancel_browser_sign_in(); }},
    {"sign_in",
     [](A& a, J x) {
       a.sign_in(text_arg(x, 0, "email"), text_arg(x, 1, "password"), text_arg(x, 2, "code"));
     }},
    {"code_sign_in", [](A& a, J x) { a.code_sign_in(text_arg(x, 0, "code")); }},
    {"set_server", [](A& a, J x) { a.set_server(text_arg(x, 0, "address")); }},
    {"sign_out", [](A& a, J) { a.sign_out(); }},
    {"set_setting", [](A& a, J x) { a.set_setting(text_arg(x, 0, "name"), call_arg(x, 1)); }},
    {"set_sim",
     [](A& a, J x) { a.set_sim(text_arg(x, 0, "kind", sim::sim_text(sim::SimKind::kAuto))); }},
    {"test_sound", [](A& a, J) { a.test_sound(); }},
    {"stop_sound", [](A& a, J) { a.stop_sound(); }},
    {"test_voice", [](A& a, J) { a.test_voice(); }},
    {"stop_voice", [](A& a, J) { a.stop_voice(); }},
    {"update_now", [](A& a, J) { a.update_now(); }},
    {"check_update", [](A& a, J) { a.check_update(); }},
    {"open_store_update", [](A& a, J) { a.open_store_update(); }},
    {"dismiss_store_update", [](A& a, J) { a.dismiss_store_update(); }},
    {"remove", [](A& a, J) { a.remove(); }},
    {"teach_open", [](A& a, J) { a.teach_open(); }},
    {"teach_record", [](A& a, J x) { a.teach_record(text_arg(x, 0, "label")); }},
    {"teach_find", [](A& a, J x) { a.teach_find(text_arg(x, 0, "name")); }},
    {"teach_not_shown", [](A& a, J x) { a.teach_not_shown(text_arg(x, 0, "name")); }},
    {"teach_undo_not_shown", [](A& a, J x) { a.teach_undo_not_shown(text_arg(x, 0, "name")); }},
    {"teach_send", [](A& a, J) { a.teach_send(); }},
    {"teach_close", [](A& a, J) { a.teach_close(); }},
};

const PageCall* find_call(std::string_view name) {
  const auto it = std::find_if(kCalls.begin(), kCalls.end(),
                               [name](const PageCall& c) { return c.name == name; });
  return it == kCalls.end() ? nullptr : &*it;
}

}  // namespace

const std::vector<PageCall>& page_calls() { return kCalls; }

bool is_page_call(std::string_view name) {
  return name == "texts" || name == "state" || find_call(name) != nullptr;
}

Json run_page_call(Actions& actions, std::string_view name, const Json& args,
                   const std::function<void(const std::string& error)>& on_failure) {
  if (name == "texts") return actions.texts();
  if (name == "state") return actions.state();
  const PageCall* call = find_call(name);
  return to_json(run_call(
      [&] {
        if (call == nullptr) throw MissingKey("no page call " + std::string(name));
        if (!args.is_null() && !args.is_array()) throw WrongType("the arguments must be a list");
        call->run(actions, args);
      },
      on_failure));
}

std::optional<std::string> first_link(std::string_view text) {
  std::size_t at = std::string_view::npos;
  for (std::string_view scheme : {"http://", "https://"}) {
    at = std::min(at, text.find(scheme));
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at;
  while (end < text.size() &&
         std::string_view(" \t\n\r\f\v").find(text[end]) == std::string_view::npos) {
    ++end;
  }
  std::string_view link = text.substr(at, end - at);
  while (!link.empty() && (link.back() == '.' || link.back() == ',' || link.back() == ')')) {
    link.remove_suffix(1);
  }
  return std::string(link);
}

bool under_site(std::string_view url, std::string_view site) {
  return !site.empty() && url.size() > site.size() && url.starts_with(site) &&
         url[site.size()] == '/';
}

}  // namespace acars::web
