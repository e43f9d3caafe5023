#pragma once
// A scripted X-Plane on a loopback address: it collects the source's RREF requests and sends
// the replies a test writes, so the source is read over real UDP while a fake clock drives
// its timing.
#include <poll.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace acars::sim::testing {

namespace asio = boost::asio;
using asio::ip::udp;

// Whether `fd` has a datagram within `seconds` of real time.
inline bool readable(int fd, double seconds) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(seconds * 1000)) > 0;
}

struct Request {
  std::int32_t rate = 0;
  std::int32_t index = 0;
  std::string name;
  std::size_t size = 0;
};

// An RREF reply of (index, value) records.
inline std::vector<std::uint8_t> reply(const std::vector<std::pair<std::int32_t, float>>& records) {
  std::vector<std::uint8_t> out{'R', 'R', 'E', 'F', ','};
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const auto& [index, value] : records) {
    put(static_cast<std::uint32_t>(index));
    put(std::bit_cast<std::uint32_t>(value));
  }
  return out;
}

// A master's BECN beacon naming `port`.
inline std::vector<std::uint8_t> master_beacon(std::uint16_t port, const std::string& computer) {
  std::vector<std::uint8_t> out{'B', 'E', 'C', 'N', 0, 1, 2};
  for (std::uint32_t field : {1u, 120001u, 1u}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
  }
  out.push_back(static_cast<std::uint8_t>(port));
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.insert(out.end(), computer.begin(), computer.end());
  out.push_back(0);
  return out;
}

class ScriptedXplane {
 public:
  explicit ScriptedXplane(const std::string& address = "127.0.0.1")
      : sock_(io_, udp::endpoint(asio::ip::make_address_v4(address), 0)) {
    sock_.non_blocking(true);
    // A whole table of requests arrives at once.
    boost::system::error_code ignored;
    sock_.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
  }
  std::uint16_t port() const { return sock_.local_endpoint().port(); }

  // The requests that arrive until `count` are in or `timeout_s` of real time passed.
  std::vector<Request> requests(std::size_t count, double timeout_s = 10) {
    std::vector<Request> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    std::vector<std::uint8_t> buf(2048);
    while (out.size() < count) {
      const double left =
          std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !readable(sock_.native_handle(), left)) break;
      boost::system::error_code ec;
      udp::endpoint from;
      const std::size_t n = sock_.receive_from(asio::buffer(buf), from, 0, ec);
      if (ec || n < 13 || std::memcmp(buf.data(), "RREF", 5) != 0) continue;
      Request r;
      std::memcpy(&r.rate, buf.data() + 5, 4);
      std::memcpy(&r.index, buf.data() + 9, 4);
      r.name = std::string(reinterpret_cast<const char*>(buf.data() + 13));
      r.size = n;
      out.push_back(std::move(r));
    }
    return out;
  }

  // Answers every request that arrives within `seconds` with `answer` (sent to its sender).
  void answer(const std::vector<std::uint8_t>& answer, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::uint8_t> buf(2048);
    while (std::chrono::steady_clock::now() < until) {
      if (!readable(sock_.native_handle(), 0.05)) continue;
      boost::system::error_code ec;
      udp::endpoint from;
      sock_.receive_from(asio::buffer(buf), from, 0, ec);
      if (!ec) sock_.send_to(asio::buffer(answer), from, 0, ec);
    }
  }

  // Forgets every request received so far.
  void clear() { requests(1000000, 0.2); }

  // Sends `datagram` to the source's socket and waits (real time) until the socket holds it.
  bool send(udp::socket& source, const std::vector<std::uint8_t>& datagram) {
    const udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), source.local_endpoint().port());
    boost::system::error_code ec;
    sock_.send_to(asio::buffer(datagram), to, 0, ec);
    return !ec && readable(source.native_handle(), 10);
  }

 private:
  asio::io_context io_;
  udp::socket sock_;
};

}  // namespace acars::sim::testing
