// Both downloads: a crew-centre file and an outside link, streamed to the caller's
// stream in chunks, never held whole.
#include <algorithm>
#include <cerrno>
#include <functional>

#include "acars/common/text.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/transport.hpp"

namespace acars::crewcentre {
namespace {

const std::string kBrokenDownload = "The connection broke during the download (";

// Received bytes gathered into `chunk`-byte pieces, each written to `dest` once full.
class ChunkWriter {
 public:
  ChunkWriter(std::ostream& dest, std::size_t chunk, std::int64_t limit, std::string too_large)
      : dest_(dest),
        chunk_(chunk == 0 ? kDownloadChunk : chunk),
        limit_(limit),
        too_large_(std::move(too_large)) {}

  // Called with the count so far after every piece written.
  std::function<void(std::int64_t done)> on_written;

  // Takes `n` bytes; ApiError 413 `too_large` once the count would pass the limit
  // (the pieces before it are taken).
  void add(const char* data, std::size_t n) {
    while (n > 0) {
      std::size_t take = std::min(n, chunk_ - buf_.size());
      if (done_ + static_cast<std::int64_t>(take) > limit_) throw ApiError(413, too_large_);
      buf_.append(data, take);
      done_ += static_cast<std::int64_t>(take);
      data += take;
      n -= take;
      if (buf_.size() == chunk_) flush();
    }
  }

  // Writes what is gathered; SystemFailure when the stream refuses it.
  void flush() {
    if (buf_.empty()) return;
    dest_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    if (!dest_) throw SystemFailure("the download could not be written", EIO);
    buf_.clear();
    if (on_written) on_written(done_);
  }

  std::int64_t done() const noexcept { return done_; }

 private:
  std::ostream& dest_;
  std::size_t chunk_;
  std::int64_t limit_;
  std::string too_large_;
  std::string buf_;
  std::int64_t done_ = 0;
};

bool is_web_page(std::string_view content_type) {
  std::string media = ascii_lower(strip(content_type.substr(0, content_type.find(';'))));
  return media == "text/html" || media == "application/xhtml+xml";
}

// Outside links: every hop checked like the link itself, no credentials to drop.
detail::RedirectPolicy external_policy() {
  detail::RedirectPolicy policy;
  policy.max_hops = kExternalMaxRedirects;
  policy.too_many = "the link redirects too many times";
  policy.needs_location = false;
  policy.skip_body = true;
  policy.limit_first = false;
  policy.next = [](detail::Call& call, const detail::Answer& a) {
    std::string next = resolve_url(call.url, a.header("Location"));
    if (next.empty() || !external_url_ok(next))
      throw ApiError(static_cast<int>(a.status),
                     "the link redirects to an address that isn't https");
    return without_fragment(next);
  };
  return policy;
}

}  // namespace

void CrewCentre::download(std::string_view path, std::ostream& dest, const Progress& progress,
                          std::size_t chunk, std::optional<std::int64_t> max_bytes) {
  std::int64_t limit = kDownloadMaxBytes;
  if (max_bytes) limit = std::clamp<std::int64_t>(*max_bytes, 0, kDownloadMaxBytes);
  if (!crew_path_ok(path)) throw ApiError(400, "the download's address isn't on the crew centre");

  const std::string base = base_url();
  detail::Call call;
  call.identity = &identity_;
  call.timeout_s = 60;
  call.url = base + std::string(path);
  call.headers = {{"Authorization", "Bearer " + api_key_}, {"User-Agent", identity_.user_agent()}};
  std::string machine = identity_.machine_id();
  if (!machine.empty()) call.headers.emplace_back("X-Norvane-Machine", machine);

  std::int64_t total = 0;
  ChunkWriter out(dest, chunk, limit, "the download is too large");
  out.on_written = [&](std::int64_t done) {
    if (progress) progress(done, total);
  };
  bool ok_status = false;
  call.on_head = [&](const detail::Answer& a) {
    follow_move(a.header("X-Norvane-Address"), a.url, base);
    if (a.status < 200 || a.status >= 300) throw ApiError(static_cast<int>(a.status), a.reason);
    ok_status = true;
    total = a.content_length();
    if (total > limit)
      throw ApiError(413, "the download is too large (" + std::to_string(total) + " bytes)");
  };
  call.on_data = [&](const char* data, std::size_t n) { out.add(data, n); };
  detail::Exchange ex = detail::follow_redirects(call, detail::crew_policy(true));
  // A body shorter than announced is the short-download case below.
  if (!ex.broken.empty() && !(ok_status && total > 0 && out.done() < total))
    throw ApiError(502, kBrokenDownload + ex.broken + ").");
  out.flush();
  if (total > 0 && out.done() < total)
    throw ApiError(502, "The download didn't finish (" + std::to_string(out.done()) + " of " +
                            std::to_string(total) + " bytes).");
}

void download_external(std::string_view url, std::ostream& dest, std::int64_t max_bytes,
                       const ClientIdentity& identity, std::size_t chunk, double timeout_s) {
  if (!external_url_ok(url)) throw ApiError(400, "the link isn't a valid https address");
  const std::int64_t limit = std::clamp<std::int64_t>(max_bytes, 0, kDownloadMaxBytes);
  detail::Call call;
  call.identity = &identity;
  call.timeout_s = timeout_s;
  call.headers = {{"User-Agent", identity.user_agent()}};
  call.url = without_fragment(url);

  ChunkWriter out(dest, chunk, limit, "the file is larger than expected");
  bool ok_status = false;
  bool first_chunk = true;
  call.on_head = [&](const detail::Answer& a) {
    if (a.status < 200 || a.status >= 300) throw ApiError(static_cast<int>(a.status), a.reason);
    if (is_web_page(a.header("Content-Type")))
      throw WebPageNotFile(415, "the link opens a web page, not the file");
    std::int64_t total = a.content_length();
    if (total > limit)
      throw ApiError(413, "the file is larger than expected (" + std::to_string(total) + " bytes)");
    ok_status = true;
  };
  call.on_data = [&](const char* data, std::size_t n) {
    if (first_chunk && n > 0) {
      std::string_view s(data, n);
      auto lead = s.find_first_not_of(" \t\r\n\f\v");
      if (lead != std::string_view::npos) {
        first_chunk = false;
        if (s[lead] == '<') throw WebPageNotFile(415, "the link opens a web page, not the file");
      }
    }
    if (out.done() + static_cast<std::int64_t>(n) > limit)
      throw ApiError(413, "the file is larger than expected");
    out.add(data, n);
  };
  detail::Exchange ex = detail::follow_redirects(call, external_policy());
  // A body cut short is the early-end case below.
  if (!ex.broken.empty() && !ok_status) throw ApiError(502, kBrokenDownload + ex.broken + ").");
  out.flush();
  if (out.done() < limit)
    throw ApiError(502, "the file ended early (" + std::to_string(out.done()) + " of " +
                            std::to_string(limit) + " bytes)");
}

}  // namespace acars::crewcentre
