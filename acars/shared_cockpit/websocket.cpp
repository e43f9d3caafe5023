#include "acars/shared_cockpit/websocket.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "acars/common/crypto.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/text.hpp"
#include "acars/common/url.hpp"

namespace acars::cockpit {

namespace {

constexpr std::size_t kHandshakeMax = 16384;
constexpr std::size_t kHandshakePiece = 4096;
constexpr double kStreamTimeout = 1.0;

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadline_after(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

// Milliseconds left until `d`, 0 when past.
int ms_left(Deadline d) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(d - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits for `events` on `fd` until `d`; false on a time-out.
bool wait_fd(int fd, short events, Deadline d) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms_left(d));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) throw ConnectionFailure(std::strerror(errno));
  }
}

std::string os_error(int code) { return std::strerror(code); }

// A TCP connection to the first address of `host` that answers within `timeout_s`.
UniqueFd tcp_connect(const std::string& host, int port, double timeout_s) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) throw ConnectionFailure(std::string(gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  Deadline d = deadline_after(timeout_s);
  std::string last = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    UniqueFd fd(
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) {
      last = os_error(errno);
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = os_error(errno);
        continue;
      }
      if (!wait_fd(fd.get(), POLLOUT, d)) throw ConnectionFailure("timed out");
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last = os_error(err);
        continue;
      }
    }
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  throw ConnectionFailure(last);
}

class TcpStream : public Stream {
 public:
  explicit TcpStream(UniqueFd fd) : fd_(std::move(fd)) {}
  std::string read_some(std::size_t most, double timeout_s) override {
    Deadline d = deadline_after(timeout_s);
    std::string buf(most, '\0');
    for (;;) {
      ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
      if (n > 0) {
        buf.resize(static_cast<std::size_t>(n));
        return buf;
      }
      if (n == 0) throw ConnectionFailure("closed");
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        throw ConnectionFailure(os_error(errno));
      }
      if (!wait_fd(fd_.get(), POLLIN, d)) return {};
    }
  }
  void write_all(std::string_view data, double timeout_s) override {
    Deadline d = deadline_after(timeout_s);
    while (!data.empty()) {
      ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        throw ConnectionFailure(os_error(errno));
      }
      if (!wait_fd(fd_.get(), POLLOUT, d)) throw ConnectionFailure("timed out");
    }
  }
  void close() noexcept override {
    ::shutdown(fd_.get(), SHUT_RDWR);
    fd_.reset();
  }

 private:
  UniqueFd fd_;
};

struct SslCtxFree {
  void operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const noexcept { SSL_free(p); }
};

std::string tls_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

// The trust store: the project's combined bundle when it has one, else the system's.
void load_trust(SSL_CTX* ctx, const std::shared_ptr<const crewcentre::Tls>& trust) {
  if (trust && trust->has_bundle()) {
    std::unique_ptr<BIO, decltype(&::BIO_free)> bio(
        BIO_new_mem_buf(trust->pem().data(), static_cast<int>(trust->pem().size())), &::BIO_free);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    ERR_clear_error();
    return;
  }
  SSL_CTX_set_default_verify_paths(ctx);
}

bool is_ip_literal(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// TLS over a non-blocking socket; every call into the TLS state holds `mu_`, so the reading
// and the writing thread never meet inside it. The TLS library writes to the socket itself,
// without MSG_NOSIGNAL, so every such call blocks SIGPIPE: a relay gone mid-write is an
// error here, not the end of the program.
class TlsStream : public Stream {
 public:
  TlsStream(UniqueFd fd, const std::string& host,
            const std::shared_ptr<const crewcentre::Tls>& trust, double timeout_s)
      : fd_(std::move(fd)) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) throw ConnectionFailure(tls_error("TLS"));
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    load_trust(ctx_.get(), trust);
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_) throw ConnectionFailure(tls_error("TLS"));
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (is_ip_literal(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
      SSL_set1_host(ssl_.get(), host.c_str());
    }
    SSL_set_fd(ssl_.get(), fd_.get());
    Deadline d = deadline_after(timeout_s);
    for (;;) {
      SigpipeBlock sigpipe;
      int rc = SSL_connect(ssl_.get());
      if (rc == 1) break;
      int err = SSL_get_error(ssl_.get(), rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (!wait_fd(fd_.get(), err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, d)) {
          throw ConnectionFailure("timed out");
        }
        continue;
      }
      long verify = SSL_get_verify_result(ssl_.get());
      if (verify != X509_V_OK) {
        ERR_clear_error();
        throw ConnectionFailure(std::string("certificate verify failed: ") +
                                X509_verify_cert_error_string(verify));
      }
      throw ConnectionFailure(tls_error("TLS handshake failed"));
    }
  }

  std::string read_some(std::size_t most, double timeout_s) override {
    Deadline d = deadline_after(timeout_s);
    std::string buf(most, '\0');
    for (;;) {
      short want = POLLIN;
      {
        std::lock_guard lock(mu_);
        if (!ssl_) throw ConnectionFailure("closed");
        SigpipeBlock sigpipe;
        int n = SSL_read(ssl_.get(), buf.data(), static_cast<int>(buf.size()));
        if (n > 0) {
          buf.resize(static_cast<std::size_t>(n));
          return buf;
        }
        int err = SSL_get_error(ssl_.get(), n);
        if (err == SSL_ERROR_ZERO_RETURN) throw ConnectionFailure("closed");
        if (err == SSL_ERROR_WANT_WRITE) {
          want = POLLOUT;
        } else if (err != SSL_ERROR_WANT_READ) {
          // The relay's end of the stream without a TLS close: frames are self-delimiting,
          // so nothing is cut short that the reader would take for whole.
          if ((err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) ||
              (err == SSL_ERROR_SSL &&
               ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
            ERR_clear_error();
            throw ConnectionFailure("closed");
          }
          throw ConnectionFailure(tls_error("TLS read"));
        }
      }
      if (!wait_fd(fd_.get(), want, d)) return {};
    }
  }

  void write_all(std::string_view data, double timeout_s) override {
    Deadline d = deadline_after(timeout_s);
    while (!data.empty()) {
      short want = POLLOUT;
      {
        std::lock_guard lock(mu_);
        if (!ssl_) throw ConnectionFailure("closed");
        SigpipeBlock sigpipe;
        int n = SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()));
        if (n > 0) {
          data.remove_prefix(static_cast<std::size_t>(n));
          continue;
        }
        int err = SSL_get_error(ssl_.get(), n);
        if (err == SSL_ERROR_WANT_READ) {
          want = POLLIN;
        } else if (err != SSL_ERROR_WANT_WRITE) {
          throw ConnectionFailure(tls_error("TLS write"));
        }
      }
      if (!wait_fd(fd_.get(), want, d)) throw ConnectionFailure("timed out");
    }
  }

  void close() noexcept override {
    std::lock_guard lock(mu_);
    if (ssl_) {
      SigpipeBlock sigpipe;
      SSL_shutdown(ssl_.get());
      ERR_clear_error();
    }
    ::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  UniqueFd fd_;
  std::mutex mu_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

std::uint64_t big_endian(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

void put_big_endian(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The network location after "://" as written.
std::string netloc_of(std::string_view url) {
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  start += 3;
  std::size_t end = url.find_first_of("/?#", start);
  return std::string(url.substr(start, end == std::string_view::npos ? url.npos : end - start));
}

}  // namespace

std::string ws_url(std::string_view base_url, std::string_view relay_path,
                   std::string_view ticket) {
  UrlParts parts = split_url(base_url);
  std::string path = parts.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return std::string(parts.scheme == "https" ? "wss" : "ws") + "://" + netloc_of(base_url) + path +
         std::string(relay_path) + "?ticket=" + percent_encode(ticket, "");
}

std::string accept_key(std::string_view key) {
  return base64_encode(sha1(std::string(key) + std::string(kWsGuid)));
}

namespace {

// Whether a comma-separated header value holds `token`, trimmed and without regard to case.
bool has_token(std::string_view value, std::string_view token) {
  for (const std::string& t : split(value, ",")) {
    if (ascii_lower(strip(t)) == token) return true;
  }
  return false;
}

}  // namespace

void check_answer(std::string_view raw_head, std::string_view key) {
  std::string head = latin1_to_utf8(raw_head);
  std::vector<std::string> lines = split(head, "\r\n");
  std::string status = lines.empty() ? std::string() : lines[0];
  // The code is the field after the version; a reason phrase naming 101 is no 101.
  std::vector<std::string> fields = split(status, " ");
  if (fields.size() < 2 || fields[0].rfind("HTTP/", 0) != 0 || fields[1] != "101") {
    throw ConnectionFailure("the relay refused: " + status);
  }
  std::string accept;
  bool has_accept = false;
  bool upgrade = false;
  bool other_upgrade = false;
  bool connection = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    std::string name = ascii_lower(strip(std::string_view(lines[i]).substr(0, colon)));
    std::string_view value = strip(std::string_view(lines[i]).substr(colon + 1));
    if (name == "sec-websocket-accept") {
      accept = std::string(value);
      has_accept = true;
    } else if (name == "upgrade") {
      if (ascii_lower(value) == "websocket") {
        upgrade = true;
      } else {
        other_upgrade = true;
      }
    } else if (name == "connection") {
      connection = connection || has_token(value, "upgrade");
    }
  }
  if (!upgrade || other_upgrade || !connection || !has_accept || accept != accept_key(key)) {
    throw ConnectionFailure("the relay's answer doesn't match");
  }
}

std::string frame(int opcode, std::string_view payload, std::optional<std::string_view> mask) {
  std::string out;
  out.reserve(payload.size() + 14);
  out += static_cast<char>(0x80 | (opcode & 0x0F));
  if (payload.size() < 126) {
    out += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() < 65536) {
    out += static_cast<char>(0xFE);
    put_big_endian(out, payload.size(), 2);
  } else {
    out += static_cast<char>(0xFF);
    put_big_endian(out, payload.size(), 8);
  }
  std::string key = mask ? std::string(mask->substr(0, 4)) : random_bytes(4);
  key.resize(4, '\0');
  out += key;
  for (std::size_t i = 0; i < payload.size(); ++i)
    out += static_cast<char>(payload[i] ^ key[i % 4]);
  return out;
}

std::vector<WsFrame> Reader::feed(std::string_view bytes) {
  if (fault_) throw *fault_;
  buf_.append(bytes);
  std::vector<WsFrame> out;
  try {
    while (take_frame(out)) {
    }
  } catch (const FrameFault& e) {
    fault_ = e;
    buf_.clear();
    parts_.clear();
    // What came before the fault is the relay's own; it is handed out first.
    if (out.empty()) throw;
  }
  return out;
}

bool Reader::take_frame(std::vector<WsFrame>& out) {
  if (buf_.size() < 2) return false;
  auto b0 = static_cast<unsigned char>(buf_[0]);
  auto b1 = static_cast<unsigned char>(buf_[1]);
  bool fin = (b0 & 0x80) != 0;
  int op = b0 & 0x0F;
  bool control = op >= kOpClose;
  std::uint64_t length = b1 & 0x7F;
  // Every header rule is checked before the payload arrives. No extension was agreed, so
  // no reserved bit or opcode (3-7, 11-15) may appear.
  if ((b0 & 0x70) != 0) throw FrameFault("reserved bits set", kCloseProtocol);
  if ((op >= 3 && op <= 7) || op >= 11) throw FrameFault("reserved opcode", kCloseProtocol);
  if ((b1 & 0x80) != 0) throw FrameFault("masked frame from the relay", kCloseProtocol);
  if (control && (!fin || length > kMaxControl)) {
    throw FrameFault("bad control frame", kCloseProtocol);
  }
  if (!control && op != kOpContinuation && assembling_) {
    throw FrameFault("new message inside a fragmented one", kCloseProtocol);
  }
  if (op == kOpContinuation && !assembling_) {
    throw FrameFault("continuation of no message", kCloseProtocol);
  }
  std::size_t at = 2;
  if (length == 126) {
    if (buf_.size() < 4) return false;
    length = big_endian(std::string_view(buf_).substr(2, 2));
    at = 4;
  } else if (length == 127) {
    if (buf_.size() < 10) return false;
    length = big_endian(std::string_view(buf_).substr(2, 8));
    at = 10;
  }
  if (length > kMaxFrame) throw FrameFault("frame too big", kCloseTooBig);
  if (buf_.size() < at + length) return false;
  std::string payload = buf_.substr(at, length);
  buf_.erase(0, at + length);
  if (control) {
    out.push_back(WsFrame{op, std::move(payload)});
    return true;
  }
  if (op != kOpContinuation) {
    first_op_ = op;
    assembling_ = true;
  }
  if (parts_.size() + payload.size() > kMaxFrame) {
    parts_.clear();
    assembling_ = false;
    throw FrameFault("message too big", kCloseTooBig);
  }
  parts_ += payload;
  if (fin) {
    out.push_back(WsFrame{first_op_, std::move(parts_)});
    parts_.clear();
    assembling_ = false;
  }
  return true;
}

std::unique_ptr<Stream> Stream::open(const std::string& host, int port, bool tls,
                                     const std::shared_ptr<const crewcentre::Tls>& trust,
                                     double timeout_s) {
  UniqueFd fd = tcp_connect(host, port, timeout_s);
  if (!tls) return std::make_unique<TcpStream>(std::move(fd));
  return std::make_unique<TlsStream>(std::move(fd), host, trust, timeout_s);
}

Socket::Socket(const std::string& url, const std::shared_ptr<const crewcentre::Tls>& trust,
               double timeout_s, std::string_view user_agent) {
  UrlParts parts = split_url(url);
  if (!parts.ok || (parts.scheme != "ws" && parts.scheme != "wss") || parts.host.empty() ||
      !parts.port_ok) {
    throw ConnectionFailure("not a relay address");
  }
  bool secure = parts.scheme == "wss";
  int port = parts.port.empty() ? (secure ? 443 : 80) : std::stoi(parts.port);
  stream_ = Stream::open(parts.host, port, secure, trust, timeout_s);
  std::string key = base64_encode(random_bytes(16));
  std::string target = parts.path.empty() ? "/" : parts.path;
  std::size_t query = url.find('?');
  if (query != std::string::npos) {
    std::size_t hash = url.find('#', query);
    target += url.substr(query, hash == std::string::npos ? std::string::npos : hash - query);
  }
  std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: " + netloc_of(url) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
      "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: " + std::string(user_agent) + "\r\n\r\n";
  stream_->write_all(request, timeout_s);
  std::string got;
  std::size_t end = std::string::npos;
  auto d = deadline_after(timeout_s);
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    if (got.size() > kHandshakeMax) throw ConnectionFailure("the relay didn't answer");
    std::string piece;
    try {
      piece = stream_->read_some(kHandshakePiece, std::max(0.001, ms_left(d) / 1000.0));
    } catch (const ConnectionFailure&) {
      throw ConnectionFailure("the relay didn't answer");
    }
    if (piece.empty()) throw ConnectionFailure("the relay didn't answer");
    got += piece;
  }
  check_answer(std::string_view(got).substr(0, end), key);
  try {
    pending_ = reader_.feed(std::string_view(got).substr(end + 4));
  } catch (const FrameFault&) {
    // The reader keeps the fault: the first receive throws it, and close sends its status.
  }
}

void Socket::send(int opcode, std::string_view payload) {
  std::string bytes = frame(opcode, payload);
  std::lock_guard lock(write_mu_);
  stream_->write_all(bytes, kStreamTimeout);
}

std::vector<WsFrame> Socket::receive() {
  if (!pending_.empty()) return std::exchange(pending_, {});
  // A fault found behind frames already handed out ends the connection now.
  if (reader_.failed()) return reader_.feed({});
  std::string bytes = stream_->read_some(kMaxFrame, kStreamTimeout);
  if (bytes.empty()) return {};
  return reader_.feed(bytes);
}

void Socket::close() noexcept {
  try {
    std::string status;
    put_big_endian(status, static_cast<std::uint64_t>(reader_.close_status()), 2);
    std::string bytes = frame(kOpClose, status);
    std::lock_guard lock(write_mu_);
    stream_->write_all(bytes, kStreamTimeout);
  } catch (const std::exception&) {
    // The relay may be gone already.
  }
  stream_->close();
}

}  // namespace acars::cockpit
