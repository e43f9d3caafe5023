/*
 * Serves a list of datarefs over HTTP on the IPv4 loopback address, as JSON, from a thread of its
 * own. The constructor binds and listens, then starts the thread that runs the io_context; each
 * accepted connection becomes a Session that reads one request, has Server::answer build the reply
 * and writes it after the set delay. The datarefs are filled in before the thread starts and just
 * read afterwards, so they need no lock. The request log and the delay are shared with the
 * caller's threads, through a mutex and an atomic.
 */
#include "tools/xplane_web.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "acars/common/errors.hpp"

namespace acars::tools {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// "%5B" and the like as the characters they stand for.
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%5B" passes with i = 0 and size 3, while a cut-off
    // "%5" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const std::string hex(s.substr(i + 1, 2));
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      // strtol has to consume both characters; otherwise the '%' is kept as a plain character.
      if (end == hex.c_str() + 2) {
        out.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

Json listed_entry(const WebDataref& d) {
  return Json{{"id", d.id}, {"is_writable", false}, {"name", d.name}, {"value_type", d.value_type}};
}

}  // namespace

// Throws BadValue when the list is no array or an entry lacks a string name. The other fields have
// defaults.
std::vector<WebDataref> datarefs_from(const Json& list) {
  if (!list.is_array()) throw BadValue("the datarefs are not a list");
  std::vector<WebDataref> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& e = list[i];
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string())
      throw BadValue("dataref " + std::to_string(i) + " has no name");
    WebDataref d;
    // Default ids follow the position in the list, so the third entry without an id gets 1002. An
    // id given in the list can equal a default one; a value request then finds the earlier entry.
    d.id = e.contains("id") ? e["id"] : Json(1000 + i);
    d.name = e["name"].get<std::string>();
    d.value_type = e.value("value_type", "float");
    d.value = e.value("value", Json(0));
    out.push_back(std::move(d));
  }
  return out;
}

// No entry gives an id, so they run from 1000 in this order, and an entry inserted in the middle
// shifts the ids after it.
std::vector<WebDataref> default_datarefs() {
  return datarefs_from(parse_json(R"([
    {"name": "sim/cockpit2/switches/beacon_on", "value_type": "int", "value": 0},
    {"name": "sim/cockpit2/switches/landing_lights_on", "value_type": "int", "value": 0},
    {"name": "sim/flightmodel/position/latitude", "value_type": "double", "value": 50.0333},
    {"name": "sim/joystick/joystick_axis_assignments", "value_type": "int_array",
     "value": [1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]},
    {"name": "dev/cockpit/lights/beacon_sw", "value_type": "int", "value": 0},
    {"name": "dev/cockpit/lights/strobe_sw", "value_type": "int", "value": 0},
    {"name": "dev/cockpit/lights/landing_light_sw", "value_type": "int_array", "value": [0, 0]},
    {"name": "dev/cockpit/lights/taxi_light_toggle", "value_type": "float", "value": 0.0},
    {"name": "dev/cockpit/overhead/seatbelt_sign_pos", "value_type": "int", "value": 1},
    {"name": "dev/cockpit/pedestal/park_brake_lever", "value_type": "float", "value": 1.0},
    {"name": "dev/cockpit/sound/volume_knob", "value_type": "float", "value": 0.5},
    {"name": "dev/cockpit/fmc/scratchpad", "value_type": "data", "value": ""}
  ])"));
}

struct WebApi::Server {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<WebDataref> datarefs;
  mutable std::mutex mu;
  std::vector<std::string> requests;  // under mu
  std::atomic<double> delay_s{0};
  std::thread thread;

  http::response<http::string_body> answer(const http::request<http::string_body>& req) {
    const std::string target(req.target());
    {
      // Logged before routing, so requests answered with 404 are kept too; the lock is released
      // before the reply is built.
      std::lock_guard lk(mu);
      requests.push_back(target);
    }
    auto reply = [&](http::status status, const Json& body) {
      http::response<http::string_body> res{status, req.version()};
      res.set(http::field::content_type, "application/json");
      res.body() = to_text(body);
      res.prepare_payload();
      return res;
    };
    auto not_found = [&](const char* code) {
      return reply(http::status::not_found, Json{{"error_code", code}, {"error_message", target}});
    };
    const std::string_view prefix = "/api/v2/datarefs";
    if (req.method() != http::verb::get || !target.starts_with(prefix))
      return not_found("route_not_found");
    std::string_view rest = std::string_view(target).substr(prefix.size());
    if (rest.empty() || rest.front() == '?') {
      // The list, with or without filter[name]=... terms.
      std::set<std::string> names;
      if (!rest.empty()) {
        std::string_view query = rest.substr(1);
        while (!query.empty()) {
          const std::size_t amp = query.find('&');
          // The query is split at '&' before unescaping, so an escaped "%26" stays part of a name.
          // Several filter terms add up: a dataref is listed if its name equals one of them.
          const std::string term = unescaped(query.substr(0, amp));
          if (term.starts_with("filter[name]=")) names.insert(term.substr(13));
          query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        }
      }
      Json list = Json::array();
      for (const WebDataref& d : datarefs) {
        if (names.empty() || names.count(d.name)) list.push_back(listed_entry(d));
      }
      return reply(http::status::ok, Json{{"data", std::move(list)}});
    }
    if (rest.front() == '/' && rest.ends_with("/value")) {
      // Drops the leading '/' and the six characters of "/value": "/1002/value" has 11 characters,
      // so 4 are taken from position 1, giving "1002".
      const std::string_view id = rest.substr(1, rest.size() - 1 - 6);
      for (const WebDataref& d : datarefs) {
        // Ids are compared as decimal text, so "01002" does not match 1002, and an id that is no
        // integer never matches.
        if (d.id.is_number_integer() && std::to_string(d.id.get<long long>()) == id)
          return reply(http::status::ok, Json{{"data", d.value}});
      }
      return not_found("dataref_not_found");
    }
    return not_found("route_not_found");
  }

  // One connection: one request, its answer (after the delay), then the connection closes.
  struct Session : std::enable_shared_from_this<Session> {
    Session(tcp::socket s, Server& srv) : stream(std::move(s)), timer(srv.io), server(srv) {}
    beast::tcp_stream stream;
    asio::steady_timer timer;
    Server& server;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::response<http::string_body> res;

    void start() {
      stream.expires_after(std::chrono::seconds(30));
      http::async_read(stream, buffer, req,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (!ec) self->respond();
                       });
    }
    void respond() {
      // The answer is built, and the request logged, before the wait, so requests() shows it while
      // the client is still waiting. A timer rather than a sleep lets the single io thread serve
      // other connections meanwhile.
      res = server.answer(req);
      const double delay = server.delay_s.load();
      timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(
          std::chrono::duration<double>(delay)));
      timer.async_wait([self = shared_from_this()](beast::error_code) {
        // Renewed here because the limit set in start() has been running through the read and the
        // delay.
        self->stream.expires_after(std::chrono::seconds(30));
        http::async_write(self->stream, self->res, [self](beast::error_code, std::size_t) {
          beast::error_code ignored;
          self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
      });
    }
  };

  // Each accept posts the next one, which also leaves io.run() with work to wait for.
  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::make_shared<Session>(std::move(socket), *this)->start();
      accept();
    });
  }
};

WebApi::WebApi(std::vector<WebDataref> datarefs, std::uint16_t port)
    : server_(std::make_shared<Server>()) {
  Server& s = *server_;
  s.datarefs = std::move(datarefs);
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  s.acceptor.open(at.protocol());
  s.acceptor.set_option(asio::socket_base::reuse_address(true));
  s.acceptor.bind(at);
  s.acceptor.listen();
  // Posted before the thread starts, since io.run() returns at once when there is no work. A
  // failed open, bind or listen throws earlier, with no thread to join.
  s.accept();
  s.thread = std::thread([&s] { s.io.run(); });
}

WebApi::~WebApi() {
  // The thread uses the Server by reference, so it must be stopped and joined before server_ is
  // released. Replies still waiting for their delay are dropped.
  server_->io.stop();
  if (server_->thread.joinable()) server_->thread.join();
}

// Read from the bound socket, so it gives the port the system chose when the constructor was
// passed 0.
std::uint16_t WebApi::port() const { return server_->acceptor.local_endpoint().port(); }

// Returns a copy of the targets in the order they were handled, still escaped and with their
// queries.
std::vector<std::string> WebApi::requests() const {
  std::lock_guard lk(server_->mu);
  return server_->requests;
}

// Applies to requests answered from now on; a reply already waiting keeps its delay.
void WebApi::set_delay(double seconds) { server_->delay_s.store(seconds); }

}  // namespace acars::tools
