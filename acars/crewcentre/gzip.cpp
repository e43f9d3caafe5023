#include "acars/crewcentre/gzip.hpp"

#include <zlib.h>

#include <array>
#include <new>

#include "acars/common/errors.hpp"

namespace acars::crewcentre {
namespace {

void start(z_stream& zs) {
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
}

// Compresses `data` on a started stream and ends it, handing every piece of output (at most
// `Room` bytes) to `sink(bytes, n)`; a sink that returns false stops it (false then).
template <std::size_t Room, class Sink>
bool deflate_from(z_stream& zs, std::string_view data, Sink&& sink) {
  std::array<Bytef, Room> scratch;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc;
  do {
    zs.next_out = scratch.data();
    zs.avail_out = static_cast<uInt>(scratch.size());
    rc = deflate(&zs, Z_FINISH);
    if (!sink(scratch.data(), scratch.size() - zs.avail_out)) {
      deflateEnd(&zs);
      return false;
    }
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw Failure("gzip failed");
  return true;
}

template <class Sink>
void deflate_all(std::string_view data, Sink&& sink) {
  z_stream zs{};
  start(zs);
  deflate_from<65536>(zs, data, sink);
}

}  // namespace

std::string gzip_bytes(std::string_view data) {
  std::string out;
  deflate_all(data, [&](const Bytef* p, std::size_t n) {
    out.append(reinterpret_cast<const char*>(p), n);
    return true;
  });
  return out;
}

std::size_t gzip_length(std::string_view data) {
  std::size_t total = 0;
  deflate_all(data, [&](const Bytef*, std::size_t n) {
    total += n;
    return true;
  });
  return total;
}

// Only the length counts: the raw deflate stream, which gzip frames with a 10-byte head and an
// 8-byte tail, spares the checksum.
constexpr std::size_t kGzipFrame = 18;

struct GzipFit::Stream : z_stream {};

GzipFit::GzipFit(std::size_t limit)
    : zs_(std::make_unique<Stream>()), limit_(limit), total_(kGzipFrame) {
  if (deflateInit2(zs_.get(), 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
}

GzipFit::~GzipFit() { deflateEnd(zs_.get()); }

bool GzipFit::surely_fits(std::size_t length) const {
  return deflateBound(zs_.get(), static_cast<uLong>(length)) + kGzipFrame <= limit_;
}

bool GzipFit::run(std::string_view piece, int flush) {
  if (over_) return false;
  // Small pieces out, so that it stops soon after passing the limit.
  std::array<Bytef, 4096> scratch;
  zs_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  zs_->avail_in = static_cast<uInt>(piece.size());
  int rc;
  do {
    zs_->next_out = scratch.data();
    zs_->avail_out = static_cast<uInt>(scratch.size());
    rc = deflate(zs_.get(), flush);
    if (rc == Z_STREAM_ERROR) throw Failure("gzip failed");
    total_ += scratch.size() - zs_->avail_out;
    // The output only grows: once past the limit, the rest cannot bring it back.
    if (total_ > limit_) {
      over_ = true;
      return false;
    }
  } while (zs_->avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  return true;
}

bool GzipFit::add(std::string_view piece) { return run(piece, Z_NO_FLUSH); }

bool GzipFit::finish() { return run({}, Z_FINISH); }

bool gzip_fits(std::string_view data, std::size_t limit, const std::atomic<bool>* stop) {
  GzipFit fit(limit);
  if (fit.surely_fits(data.size())) return true;
  // Small pieces in, so that a stop is seen soon.
  constexpr std::size_t kPiece = 16384;
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    if (!fit.add(data.substr(at, kPiece))) return false;
  }
  return fit.finish();
}

}  // namespace acars::crewcentre
