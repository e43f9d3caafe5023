#include "acars/sim/replay.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"

namespace acars::sim {

std::string recording_line(double seconds, const tracking::Snapshot& sample) {
  Json record = Json::object();
  record["t"] = round_half_even(seconds, 3);
  record["s"] = tracking::snapshot_to_json(sample);
  return to_text(record) + "\n";
}

Recording parse_recording(std::string_view text) {
  Recording out;
  std::size_t pos = 0;
  std::size_t number = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (strip(line).empty()) {
      if (end == text.size()) break;
      continue;
    }
    const std::string where = "line " + std::to_string(number) + " of the recording: ";
    Json record;
    try {
      record = parse_json(line);
    } catch (const BadValue& e) {
      throw BadValue(where + e.what());
    }
    if (!record.is_object()) throw WrongType(where + "not an object");
    auto t = record.find("t");
    if (t == record.end() || !is_number(*t)) throw WrongType(where + "no time");
    auto s = record.find("s");
    if (s == record.end() || !s->is_object()) throw WrongType(where + "no sample");
    try {
      // snapshot_from_json keeps only field names and refuses a sample without a required field.
      out.emplace_back(t->get<double>(), tracking::snapshot_from_json(*s));
    } catch (const WrongType& e) {
      throw WrongType(where + e.what());
    } catch (const BadValue& e) {
      throw BadValue(where + e.what());
    }
    if (end == text.size()) break;
  }
  return out;
}

Recording load_recording(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int code = errno;
    throw SystemFailure("can't read " + path.string() + ": " + std::strerror(code), code);
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw SystemFailure("can't read " + path.string());
  return parse_recording(text.str());
}

ReplaySource::ReplaySource(Recording samples, double speed, std::shared_ptr<Clock> clock)
    : samples_(std::move(samples)),
      speed_(speed),
      clock_(clock ? std::move(clock) : SystemClock::shared()) {
  if (samples_.empty()) throw BadValue("the recording is empty");
  start_ = clock_->monotonic();
}

double ReplaySource::elapsed() const { return (clock_->monotonic() - start_) * speed_; }

bool ReplaySource::finished() const { return elapsed() >= samples_.back().first; }

std::optional<tracking::Snapshot> ReplaySource::read() {
  const double now = elapsed();
  while (index_ + 1 < samples_.size() && samples_[index_ + 1].first <= now) ++index_;
  return samples_[index_].second;
}

}  // namespace acars::sim
