// Developer tool: takes a booking and recorded samples (or a generated demo flight) down a
// flight's road without the network: the flight loop's screening of each sample, the tracker,
// and for --pirep the loop's completion of the PIREP. Prints the event log, one line per event:
//   +HH:MM:SS<TAB>kind<TAB>text
// The offset is the event's wall time since the first sample. With --pirep it prints the
// completed PIREP of the finished flight instead (what the loop would file), as one JSON text.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/files.hpp"
#include "acars/common/json.hpp"
#include "acars/common/text.hpp"
#include "acars/flight/loop/loop_support.hpp"
#include "acars/flight/loop/pirep_filing.hpp"
#include "acars/sim/replay.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/readings.hpp"
#include "acars/tracking/tracker.hpp"

namespace {

using acars::Json;
using acars::tracking::FlightTracker;
using acars::tracking::Snapshot;

// Wall time of the first sample; events are printed relative to it.
constexpr double kStartWall = 1767225600.0;  // 2026-01-01T00:00:00Z

std::string offset_text(double seconds) {
  const bool negative = seconds < 0;
  long long s = std::llround(std::fabs(seconds));
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld:%02lld", negative ? '-' : '+', s / 3600,
                s / 60 % 60, s % 60);
  return buf;
}

void print_events(const FlightTracker& tr, double start_wall) {
  for (const auto& e : tr.events_from(0)) {
    auto wall = acars::parse_iso_utc(e.at);
    std::cout << offset_text(wall ? *wall - start_wall : 0) << '\t' << e.kind << '\t' << e.text
              << '\n';
  }
}

// A sample as the flight loop takes it: screened (an unusable or glitched one is dropped),
// then fed.
void feed(FlightTracker& tr, Snapshot s) {
  std::optional<Snapshot> sample = acars::tracking::usable(std::move(s), tr.last());
  if (sample && !acars::flight::glitch(*sample)) tr.feed(*sample);
}

// Feeds every line {"t": seconds, "s": sample} of `path`, keeping what was read in `read`; a
// line that cannot be read is reported on stderr and skipped (a recording may end in a cut
// line).
int replay_recording(FlightTracker& tr, const std::string& path, acars::sim::Recording& read) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "replay: cannot open " << path << '\n';
    return 1;
  }
  double wall = kStartWall;
  tr.set_wallclock([&wall] { return wall; });
  std::string line;
  for (long n = 1; std::getline(in, line); ++n) {
    if (acars::strip(line).empty()) continue;
    try {
      Json rec = acars::parse_json(line);
      if (!rec.is_object() || !rec.contains("s"))
        throw acars::BadValue("a line needs \"t\" and \"s\"");
      const double t = acars::get_real(rec, "t", 0.0);
      const Snapshot s = acars::tracking::snapshot_from_json(rec["s"]);
      wall = kStartWall + (std::isfinite(t) ? t : 0.0);
      read.emplace_back(t, s);
      feed(tr, s);
    } catch (const acars::Error& e) {
      std::cerr << "replay: line " << n << " skipped: " << e.shown() << '\n';
    } catch (const std::exception& e) {
      std::cerr << "replay: line " << n << " skipped: " << e.what() << '\n';
    }
  }
  return 0;
}

// Flies the booking with the demo source on a fake clock, without waiting.
int replay_demo(FlightTracker& tr, acars::sim::DemoSource& demo, acars::FakeClock& clock,
                double interval_s) {
  tr.set_wallclock([&clock] { return clock.wall(); });
  tr.set_jump_check(false);
  const double end_s = demo.plan().parked_s + 120;
  for (;;) {
    auto s = demo.read();
    if (s) feed(tr, *s);
    if (tr.done() || !s || s->t > end_s) break;
    clock.advance(interval_s);
  }
  return 0;
}

// The PIREP the flight loop would file for the finished flight on `source`; the arrival line
// goes to stderr.
Json completed(const FlightTracker& tr, acars::sim::Source& source) {
  acars::flight::CompletionParts parts;
  return acars::flight::complete_pirep(tr, source, parts,
                                       [](const std::string& line) { std::cerr << line << '\n'; });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Replays a flight down the flight loop's road and prints its event log"};
  std::string booking_path, samples_path;
  bool demo = false, pirep = false;
  double speedup = 60, interval_s = 0.5;
  app.add_option("--booking", booking_path, "booking record (JSON file)")->required();
  auto* samples =
      app.add_option("samples", samples_path, "recorded samples: one {\"t\", \"s\"} object a line");
  auto* demo_flag = app.add_flag("--demo", demo, "fly the booking with the demo source instead");
  samples->excludes(demo_flag);
  app.add_flag("--pirep", pirep,
               "print the PIREP as JSON instead of the event log (the flight must finish)");
  app.add_option("--speedup", speedup, "demo: simulated seconds per second")
      ->check(CLI::PositiveNumber);
  app.add_option("--interval", interval_s, "demo: seconds between samples")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  if (!demo && samples_path.empty()) {
    std::cerr << "replay: give a samples file or --demo\n";
    return 2;
  }

  try {
    Json booking = acars::parse_json(acars::read_text(booking_path));
    FlightTracker tr;
    tr.use_approach_rules(booking.is_object() && booking.contains("approach_rules")
                              ? booking["approach_rules"]
                              : Json(nullptr));
    tr.use_booking(booking);
    auto clock = std::make_shared<acars::FakeClock>(1000.0, kStartWall);
    std::unique_ptr<acars::sim::Source> source;
    int rc = 0;
    if (demo) {
      auto flown =
          std::make_unique<acars::sim::DemoSource>(booking, speedup, -160, interval_s, clock);
      rc = replay_demo(tr, *flown, *clock, interval_s);
      source = std::move(flown);
    } else {
      acars::sim::Recording read;
      rc = replay_recording(tr, samples_path, read);
      if (rc == 0 && !read.empty())
        source = std::make_unique<acars::sim::ReplaySource>(std::move(read), 1.0, clock);
    }
    if (rc != 0) return rc;
    if (pirep) {
      // An empty recording finishes no flight: the tracker says so.
      const Json record = source ? completed(tr, *source) : tr.pirep();
      std::cout << acars::to_text(record,
                                  {.compact = false, .ensure_ascii = true, .allow_nan = false})
                << '\n';
    } else {
      print_events(tr, kStartWall);
    }
  } catch (const acars::Error& e) {
    std::cerr << "replay: " << e.shown() << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "replay: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
