#include "acars/crewcentre/gzip.hpp"

#include <zlib.h>

#include <array>
#include <new>

#include "acars/common/errors.hpp"

namespace acars::crewcentre {
namespace {

// Compresses `data`, handing every piece of output to `sink(bytes, n)`.
template <class Sink>
void deflate_all(std::string_view data, Sink&& sink) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  std::array<Bytef, 65536> scratch;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc;
  do {
    zs.next_out = scratch.data();
    zs.avail_out = static_cast<uInt>(scratch.size());
    rc = deflate(&zs, Z_FINISH);
    sink(scratch.data(), scratch.size() - zs.avail_out);
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw Failure("gzip failed");
}

}  // namespace

std::string gzip_bytes(std::string_view data) {
  std::string out;
  deflate_all(data, [&](const Bytef* p, std::size_t n) {
    out.append(reinterpret_cast<const char*>(p), n);
  });
  return out;
}

std::size_t gzip_length(std::string_view data) {
  std::size_t total = 0;
  deflate_all(data, [&](const Bytef*, std::size_t n) { total += n; });
  return total;
}

}  // namespace acars::crewcentre
