// The web API's client and the background listing of a local X-Plane.
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "acars/aircraft/xplane_learning.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/thread.hpp"

namespace acars::aircraft {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The dataref list of an X-Plane with many add-ons runs to a few megabytes.
constexpr std::size_t kMaxAnswerBytes = std::size_t{32} << 20;

// One GET of `target` on 127.0.0.1:`port`, the whole exchange within `timeout_s`.
std::string loopback_get(std::uint16_t port, double timeout_s, const std::string& target) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  // One deadline for the connection, the request and the answer.
  stream.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(timeout_s)));
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::accept, "application/json");
  request.set(http::field::connection, "close");
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerBytes);
  beast::error_code failed;

  stream.async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](beast::error_code ec) {
        if (ec) {
          failed = ec;
          return;
        }
        http::async_write(stream, request, [&](beast::error_code ec2, std::size_t) {
          if (ec2) {
            failed = ec2;
            return;
          }
          http::async_read(stream, buffer, parser, [&](beast::error_code ec3, std::size_t) {
            if (ec3) failed = ec3;
          });
        });
      });
  io.run();
  if (failed) {
    if (failed == beast::error::timeout)
      throw ConnectionFailure("X-Plane's web API did not answer in time", ETIMEDOUT);
    throw ConnectionFailure("X-Plane's web API: " + failed.message(), failed.value());
  }
  const auto& answer = parser.get();
  if (answer.result() != http::status::ok)
    throw ConnectionFailure("X-Plane's web API answered " + std::to_string(answer.result_int()));
  return answer.body();
}

}  // namespace

WebGetter web_getter(std::uint16_t port, double timeout_s) {
  return [port, timeout_s](const std::string& path) -> Json {
    const Json answer = parse_json(loopback_get(port, timeout_s, "/api/v2/" + path));
    if (!answer.is_object() || !answer.contains("data"))
      throw BadValue("X-Plane's web API answered without data");
    return answer["data"];
  };
}

// ---------------------------------------------------------------- the listing thread

struct Listing::State {
  std::mutex mu;
  std::optional<std::vector<std::string>> names;  // under mu, set last
  std::vector<std::string> axes;                  // under mu
  // Set when the listing is gone: the thread then asks X-Plane nothing more.
  std::atomic<bool> dropped{false};
};

Listing::Listing(std::optional<std::string> host, Lister lister, Lister axes_reader)
    : st_(std::make_shared<State>()) {
  if (!host) {
    st_->names.emplace();
    return;
  }
  if (!lister || !axes_reader) {
    // The web getter checks before every request that somebody still wants the answer.
    WebGetter web = [st = std::weak_ptr<State>(st_), get = web_getter()](const std::string& path) {
      auto alive = st.lock();
      if (!alive || alive->dropped.load()) throw Failure("the listing is no longer wanted");
      return get(path);
    };
    if (!lister) lister = [web](std::string_view h) { return listed(h, web); };
    if (!axes_reader) axes_reader = [web](std::string_view h) { return aircraft::axes(h, web); };
  }
  start_daemon("xplane-listing", [st = st_, host = std::move(*host), lister = std::move(lister),
                                  axes_reader = std::move(axes_reader)] {
    std::vector<std::string> kinds;
    try {
      kinds = axes_reader(host);
    } catch (const std::exception&) {
      kinds.clear();
    }
    {
      std::lock_guard lk(st->mu);
      st->axes = std::move(kinds);
    }
    std::vector<std::string> found;
    try {
      found = lister(host);
    } catch (const std::exception&) {
      found.clear();
    }
    std::lock_guard lk(st->mu);
    st->names = std::move(found);
  });
}

Listing::~Listing() { st_->dropped.store(true); }

std::optional<std::vector<std::string>> Listing::names() {
  std::lock_guard lk(st_->mu);
  return st_->names;
}

std::vector<std::string> Listing::axes() {
  std::lock_guard lk(st_->mu);
  return st_->axes;
}

}  // namespace acars::aircraft
