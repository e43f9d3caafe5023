#pragma once
// Gzip as the crew centre receives it: one member at level 6, modification time 0.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace acars::crewcentre {

// `data` compressed.
std::string gzip_bytes(std::string_view data);
// The length of gzip_bytes(data); the output is counted, not kept.
std::size_t gzip_length(std::string_view data);
// Whether gzip_length(data) <= limit. Stops compressing once the output passes `limit`, and
// compresses nothing when even incompressible data of this length would fit. False as well
// when `stop` is set on the way (another thread no longer needs the answer).
bool gzip_fits(std::string_view data, std::size_t limit, const std::atomic<bool>* stop = nullptr);

// Whether the gzip length of data handed over in pieces stays within a limit; compressing stops
// once it has passed it. The pieces give the same count as the data in one.
class GzipFit {
 public:
  explicit GzipFit(std::size_t limit);
  ~GzipFit();
  GzipFit(const GzipFit&) = delete;
  GzipFit& operator=(const GzipFit&) = delete;

  // Whether data of `length` bytes fits whatever it holds (incompressible data included).
  bool surely_fits(std::size_t length) const;
  // Adds the next piece; false once the output has passed the limit (nothing more is done).
  bool add(std::string_view piece);
  // Ends the data: whether its whole length is within the limit.
  bool finish();
  // The gzip bytes out so far (the compressor holds back some of what it was given).
  std::size_t length_so_far() const noexcept { return total_; }

 private:
  bool run(std::string_view piece, int flush);

  struct Stream;
  std::unique_ptr<Stream> zs_;
  std::size_t limit_;
  std::size_t total_;
  bool over_ = false;
};

}  // namespace acars::crewcentre
