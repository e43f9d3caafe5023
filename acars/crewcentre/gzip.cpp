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

bool gzip_fits(std::string_view data, std::size_t limit, const std::atomic<bool>* stop) {
  z_stream zs{};
  start(zs);
  if (deflateBound(&zs, static_cast<uLong>(data.size())) <= limit) {
    deflateEnd(&zs);
    return true;
  }
  // The output only grows: once past the limit, the rest cannot bring it back.
  std::size_t total = 0;
  // Small pieces, so that it stops soon after.
  return deflate_from<4096>(zs, data, [&](const Bytef*, std::size_t n) {
    total += n;
    return total <= limit && !(stop && stop->load(std::memory_order_relaxed));
  });
}

}  // namespace acars::crewcentre
