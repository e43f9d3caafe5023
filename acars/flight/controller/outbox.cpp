#include "acars/flight/controller/outbox.hpp"

#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"

namespace acars::flight {

using base::t;

Outbox::Outbox(Needs needs) : needs_(std::move(needs)) {}

Outbox::Texts Outbox::texts() {
  crewcentre::Store& box = *needs_.store;
  // Marked before reading: a change while reading makes them again next time.
  std::optional<std::string> mark = box.files_mark();
  const std::string_view lang = base::current();
  std::lock_guard lock(mu_);
  if (mark && mark == kept_.mark && lang == kept_.lang) return kept_;

  const auto pending = box.pending();
  const auto refused = box.failed();
  const std::size_t waiting = pending.size();
  const int unreadable = box.unreadable();
  Texts texts;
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
  kept_ = texts;
  return texts;
}

OutboxLines Outbox::lines() {
  Texts made = texts();
  needs_.update_state([&](State& s) { s.saved_pireps = static_cast<long long>(made.waiting); });
  return std::move(made.lines);
}

std::vector<std::string> Outbox::details() { return texts().details; }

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
