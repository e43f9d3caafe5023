// The refresh job and what the window makes of its answer: the bookings, the saved flight,
// the open PIREP questions, the shared-cockpit invitations, what's new, and the outbox texts.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "acars/aircraft/teach.hpp"
#include "acars/base/lang.hpp"
#include "acars/base/settings.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/flight/controller/controller.hpp"
#include "acars/flight/loop/loop_support.hpp"
#include "acars/flight/loop/pirep_filing.hpp"

namespace acars::flight {

using base::t;

namespace {

std::string icao_of(const Json& booking, std::string_view place) {
  return plain_text(member(member(booking, place), "icao"));
}

// "  ·  co-pilot for {captain}" when the booking seats the pilot as co-pilot, else empty.
std::string copilot_note(const Json& booking, bool need_captain) {
  const Json& copilot = member(booking, "copilot");
  if (!copilot.is_object()) return {};
  const Json& captain = member(copilot, "captain");
  if (need_captain && captain.is_null()) return {};
  const std::string name = captain.is_null() ? std::string("?") : plain_text(captain);
  return "  ·  " + t("co-pilot for {captain}", {{"captain", name}});
}

}  // namespace

std::vector<AircraftAlias> aliases_of(const Json& booking) {
  std::vector<AircraftAlias> aliases;
  const Json& list = member(booking, "aircraft_aliases");
  if (!list.is_array()) return aliases;
  for (const Json& pair : list) {
    if (aliases.size() == kMaxAliases) break;
    if (pair.is_array() && pair.size() == 2)
      aliases.push_back({plain_text(pair[0]), plain_text(pair[1])});
  }
  return aliases;
}

// ---------------------------------------------------------------- the refresh job

void Controller::load() { bookings_->load(); }

bool Controller::start_refresh() { return bookings_->start_refresh(); }

std::string detail::previous(std::string_view version) {
  std::vector<std::string> parts;
  for (const std::string& part : split(version, ".")) {
    if (!part.empty() &&
        std::all_of(part.begin(), part.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
      parts.push_back(part);
  }
  if (!parts.empty()) {
    std::string& last = parts.back();
    // Digit texts of any length: lower by one without a conversion that could overflow.
    if (last.find_first_not_of('0') != std::string::npos) {
      std::size_t i = last.size();
      while (i > 0 && last[i - 1] == '0') last[--i] = '9';
      --last[i - 1];
      const std::size_t lead = last.find_first_not_of('0');
      last = lead == std::string::npos ? "0" : last.substr(lead);
    }
  }
  return join(parts, ".");
}

WhatsNewText Controller::whats_new_text(const Json& versions) const {
  WhatsNewText out;
  out.title = t("What's new in ACARS {version}", {{"version", services_.version}});
  std::vector<std::string> blocks;
  const bool several = versions.is_array() && versions.size() > 1;
  if (versions.is_array()) {
    for (const Json& entry : versions) {
      std::vector<std::string> lines;
      if (several) lines.push_back(plain_text(member(entry, "version")));
      const Json& items = member(entry, "items");
      if (items.is_array())
        for (const Json& item : items) lines.push_back("• " + plain_text(item));
      blocks.push_back(join(lines, "\n"));
    }
  }
  out.body = join(blocks, "\n\n");
  return out;
}

// ---------------------------------------------------------------- the window's side

void Controller::apply_loaded(const crewcentre::Pilot& pilot,
                              const std::optional<tracking::Booking>& booking) {
  set_me(std::make_shared<const crewcentre::Pilot>(pilot));
  if (const auto& lang = pilot.site_lang()) account_->site_language(*lang ? Json(**lang) : Json());
  set_booking(booking ? std::make_shared<const tracking::Booking>(*booking) : nullptr);

  std::string line;
  std::string type;
  std::vector<AircraftAlias> aliases;
  if (booking) {
    // The board shows the crew centre's values as the picker's labels do.
    const Json& b = booking->json();
    line = plain_text(member(b, "flight_number")) + " " + icao_of(b, "departure") + " → " +
           icao_of(b, "arrival") + copilot_note(b, /*need_captain=*/true);
    type = plain_text(member(member(b, "aircraft"), "type"));
    aliases = aliases_of(b);
  }
  const double now = services_.clock->monotonic();
  update_state([&](State& s) {
    s.signed_in = true;
    s.name = pilot.name();
    s.server_ok = true;
    s.server_at = now;
    s.booking = line;
    s.booked_type = type;
    s.aliases = std::move(aliases);
  });

  // Taught aircraft the crew centre could not take yet go out with every loaded booking.
  if (booking) {
    auto shared = shared_;
    auto api = [shared, files = services_.files, id = services_.identity] {
      return make_api(shared, files, id, shared->cfg.snapshot().value_or(base::AppSettings()));
    };
    aircraft::send_pending(
        {std::shared_ptr<base::SettingsStore>(shared, &shared->cfg), api, services_.clock, {}},
        true);
  }
}

std::vector<Json> usable_bookings(const std::optional<std::vector<Json>>& bookings) {
  std::vector<Json> out;
  if (!bookings) return out;
  for (const Json& b : *bookings)
    if (opt_int(b, "id")) out.push_back(b);
  if (out.size() < 2) out.clear();  // a picker only when there is a choice
  return out;
}

std::string booking_label(const Json& booking) {
  auto or_unknown = [](const Json& v) { return v.is_null() ? std::string("?") : plain_text(v); };
  std::string label = or_unknown(member(booking, "flight_number")) + "  " +
                      or_unknown(member(member(booking, "departure"), "icao")) + " → " +
                      or_unknown(member(member(booking, "arrival"), "icao"));
  const Json& airline = member(member(booking, "airline"), "name");
  if (!airline.is_null()) label += "  ·  " + plain_text(airline);
  return label + copilot_note(booking, /*need_captain=*/false);
}

std::optional<Json> Controller::saved_flight() {
  try {
    const auto client = api();
    const auto current = booking();
    return resumable_flight(*shared_->store, *client, current.get(), std::nullopt);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string Controller::booking_closed(const tracking::BookingId& booking_id) {
  if (!is_int(booking_id.json()) || !shared_->cfg.read_or(&base::AppSettings::key, {})) return {};
  try {
    if (!api()->current_booking(booking_id))
      return t(
          "This booking is no longer open on the crew centre: it was cancelled, flown or expired. "
          "Book a "
          "flight there, then press Refresh.");
  } catch (const ApiError& e) {
    if (e.status() == 409) return e.what();
  } catch (const std::exception&) {
  }
  return {};
}

bool Controller::answer_question(std::int64_t pirep_id, std::string_view text) {
  return bookings_->answer_question(pirep_id, text);
}

std::vector<PirepQuestion> Controller::pirep_questions() const {
  return bookings_->kept().questions();
}

std::vector<CockpitInvite> Controller::cockpit_invites() const {
  return bookings_->kept().invites();
}

std::optional<tracking::BookingId> Controller::picked_booking() const {
  return bookings_->kept().picked();
}

void Controller::pick_booking(std::optional<tracking::BookingId> booking_id) {
  bookings_->kept().pick(std::move(booking_id));
}

bool Controller::resume_offered() const { return bookings_->kept().resume_offered(); }

void Controller::set_resume_offered(bool offered) { bookings_->kept().set_resume_offered(offered); }

std::optional<std::string> Controller::booking_refused() const {
  return bookings_->kept().refusal();
}

// ---------------------------------------------------------------- the outbox texts

Controller::OutboxTexts Controller::outbox_texts() {
  crewcentre::Store& box = *shared_->store;
  // Marked before reading: a change while reading makes them again next time.
  std::optional<std::string> mark = box.files_mark();
  const std::string_view lang = base::current();
  std::lock_guard lock(outbox_mu_);
  if (mark && mark == outbox_kept_.mark && lang == outbox_kept_.lang) return outbox_kept_;

  const auto pending = box.pending();
  const auto refused = box.failed();
  const std::size_t waiting = pending.size();
  const int unreadable = box.unreadable();
  OutboxTexts texts;
  texts.mark = std::move(mark);
  texts.lang = lang;
  texts.waiting = waiting;
  {
    OutboxLines& out = texts.lines;
    const std::string w = std::to_string(waiting), r = std::to_string(refused.size()),
                      u = std::to_string(unreadable);
    if (waiting > 1)
      out.lines.push_back(
          t("{count} PIREPs saved on this computer; they will be sent automatically when the "
            "connection is back.",
            {{"count", w}}));
    if (waiting == 1)
      out.lines.push_back(
          t("1 PIREP saved on this computer; it will be sent automatically when the connection is "
            "back."));
    if (refused.size() > 1)
      out.lines.push_back(
          t("{count} PIREPs were refused by the crew centre: see Details.", {{"count", r}}));
    if (refused.size() == 1)
      out.lines.push_back(t("1 PIREP was refused by the crew centre: see Details."));
    if (box.key_lost())
      out.lines.push_back(t(
          "This computer's encryption key for saved flights couldn't be opened (Windows keeps it "
          "for one account on "
          "one computer), so a new one was made. Flights saved before can't be opened; new flights "
          "are saved and "
          "sent as usual."));
    if (unreadable > 0) {
      // Unreadable files the store cannot remove: it works without the real key now.
      if (!box.removable()) {
        out.lines.push_back(
            t("{count} saved PIREPs can't be opened right now: this computer's encryption key "
              "couldn't be read. ACARS tries again at its next start.",
              {{"count", u}}));
      } else if (unreadable > 1) {
        out.lines.push_back(
            t("{count} saved PIREPs can't be opened on this computer (saved with another key, or "
              "changed outside Norvane), so they won't be sent: see Details.",
              {{"count", u}}));
      } else {
        out.lines.push_back(
            t("1 saved PIREP can't be opened on this computer (saved with another key, or changed "
              "outside Norvane), so it won't be sent: see Details."));
      }
    }
    out.needs_attention = !refused.empty() || unreadable > 0;
  }
  std::vector<std::string>& out = texts.details;
  for (const auto& entry : pending) {
    const Json& saved = member(entry.record, "saved_at");
    out.push_back(t("Waiting to be sent: {flight} (saved {saved})",
                    {{"flight", plain_text(member(entry.record, "flight"))},
                     {"saved", saved.is_null() ? std::string("?") : plain_text(saved)}}));
  }
  for (const auto& entry : refused) {
    out.push_back(t("Refused: {flight}: {reason}",
                    {{"flight", plain_text(member(entry.record, "flight"))},
                     {"reason", plain_text(member(entry.record, "refused"))}}));
  }
  if (box.removable()) {
    for (const auto& file : box.unreadable_files()) {
      out.push_back(t(
          "Can't be opened: booking #{booking} ({file}). If that flight is still open on the crew "
          "centre website, file it by hand there or ask your airline's staff to add it, then "
          "remove "
          "the file with “Remove PIREPs that can't be opened”.",
          {{"booking", file.stem().string()}, {"file", file.filename().string()}}));
    }
  }
  out.push_back("");
  out.push_back(t("Folder: {folder}", {{"folder", box.outbox().string()}}));
  if (!refused.empty())
    out.push_back(
        t("File refused PIREPs by hand on the crew centre website; their values are in the files "
          "in the “failed” "
          "folder. Delete a file there once it's done."));
  outbox_kept_ = texts;
  return texts;
}

OutboxLines Controller::outbox_lines() {
  OutboxTexts texts = outbox_texts();
  update_state([&](State& s) { s.saved_pireps = static_cast<long long>(texts.waiting); });
  return std::move(texts.lines);
}

std::vector<std::string> Controller::outbox_details() { return outbox_texts().details; }

std::string refused_text(const crewcentre::OutboxEntry& entry) {
  return t(
      "The crew centre refused the saved PIREP for {flight}: {reason}.\n\nFile it by hand on the "
      "website; its "
      "values are in {path}.",
      {{"flight", plain_text(member(entry.record, "flight"))},
       {"reason", plain_text(member(entry.record, "refused"))},
       {"path", entry.path.string()}});
}

}  // namespace acars::flight
