#include "acars/shared_cockpit/channel.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"

namespace acars::cockpit {

namespace {

// The writer waits this long for a text before it looks at the flags and the ping.
constexpr double kWriterWait = 0.5;
// How long the pump waits for its writer at the end.
constexpr double kWriterJoin = 2.0;

// Why a pump ended with a failure that the channel reports.
class LinkEnded : public ConnectionFailure {
 public:
  using ConnectionFailure::ConnectionFailure;
};

}  // namespace

// What the channel's threads and its owner share.
struct Channel::State {
  explicit State(std::shared_ptr<Clock> c) : clock(std::move(c)), stop(clock) {}
  std::shared_ptr<Clock> clock;
  // Set by close; every sleep of the channel waits on it.
  StopFlag stop;
  std::atomic<bool> connected{false};
  std::mutex mu;
  std::condition_variable outbox_cv;
  std::deque<ChannelEntry> inbox;
  std::deque<std::string> outbox;
  StopFlag finished;

  // Never blocks: a full inbox loses its oldest entry.
  void put(ChannelEntry e) {
    std::lock_guard lock(mu);
    while (inbox.size() >= kInboxMax) inbox.pop_front();
    inbox.push_back(std::move(e));
  }
  void put_state(std::string state, std::string_view detail) {
    put(ChannelEntry{ChannelEntry::Kind::kState, std::move(state), utf8_cut(detail, kDetailMax)});
  }
};

namespace {

// One connection's writer flag, shared by the pump and its writer.
struct Pumping {
  std::atomic<bool> ended{false};
  StopFlag writer_done;
};

void write_loop(const std::shared_ptr<Channel::State>& st, const std::shared_ptr<Connection>& conn,
                const std::shared_ptr<Pumping>& pumping) {
  double last_ping = st->clock->monotonic();
  try {
    while (!st->stop.is_set() && !pumping->ended) {
      std::optional<std::string> text;
      {
        std::unique_lock lock(st->mu);
        st->outbox_cv.wait_for(lock, std::chrono::duration<double>(kWriterWait), [&] {
          return !st->outbox.empty() || st->stop.is_set() || pumping->ended;
        });
        if (!st->outbox.empty()) {
          text = std::move(st->outbox.front());
          st->outbox.pop_front();
        }
      }
      if (text) conn->send(kOpText, *text);
      if (st->clock->monotonic() - last_ping > kPingEvery) {
        conn->send(kOpPing, "");
        last_ping = st->clock->monotonic();
      }
    }
  } catch (const std::exception&) {
    pumping->ended = true;
  }
  pumping->writer_done.set();
}

// Reads until stop or an error; throws what ended the connection.
void pump(const std::shared_ptr<Channel::State>& st, const std::shared_ptr<Connection>& conn) {
  auto pumping = std::make_shared<Pumping>();
  start_daemon("cockpit-link-send", [st, conn, pumping] { write_loop(st, conn, pumping); });
  struct EndWriter {
    std::shared_ptr<Channel::State> st;
    std::shared_ptr<Pumping> pumping;
    ~EndWriter() {
      pumping->ended = true;
      st->outbox_cv.notify_all();
      pumping->writer_done.wait_for(kWriterJoin);
    }
  } end_writer{st, pumping};
  while (!st->stop.is_set() && !pumping->ended) {
    for (WsFrame& f : conn->receive()) {
      if (f.opcode == kOpText) {
        st->put(ChannelEntry{ChannelEntry::Kind::kText, utf8_replace_invalid(f.payload), {}});
      } else if (f.opcode == kOpPing) {
        conn->send(kOpPong, f.payload);
      } else if (f.opcode == kOpClose) {
        throw LinkEnded("the relay closed the link");
      }
    }
  }
  if (pumping->ended && !st->stop.is_set()) throw LinkEnded("the link dropped");
}

void run(const std::shared_ptr<Channel::State>& st, const Channel::GetUrl& get_url,
         const Channel::Connect& connect) {
  double backoff = 1.0;
  while (!st->stop.is_set()) {
    std::shared_ptr<Connection> conn;
    try {
      conn = connect(get_url());
    } catch (const std::exception& e) {
      st->put_state("waiting", e.what());
      if (st->stop.wait_for(backoff)) break;
      backoff = std::min(backoff * 2, kMaxWait);
      continue;
    }
    backoff = 1.0;
    {
      std::lock_guard lock(st->mu);
      st->outbox.clear();
    }
    st->connected = true;
    st->put_state("connected", "");
    try {
      pump(st, conn);
    } catch (const std::exception& e) {
      st->put_state("waiting", e.what());
    }
    st->connected = false;
    conn->close();
  }
}

}  // namespace

Channel::Channel(GetUrl get_url, Connect connect, std::shared_ptr<Clock> clock,
                 std::shared_ptr<const crewcentre::Tls> trust)
    : state_(std::make_shared<State>(clock ? std::move(clock) : SystemClock::shared())),
      get_url_(std::move(get_url)),
      connect_(std::move(connect)) {
  if (!connect_) {
    connect_ = [trust = std::move(trust)](const std::string& url) -> std::shared_ptr<Connection> {
      return std::make_shared<Socket>(url, trust);
    };
  }
}

Channel::~Channel() { close(); }

void Channel::start() {
  if (started_) return;
  started_ = true;
  start_daemon("cockpit-link", [st = state_, get_url = get_url_, connect = connect_] {
    run(st, get_url, connect);
    st->finished.set();
  });
}

void Channel::send(std::string text) {
  if (!state_->connected) return;
  {
    std::lock_guard lock(state_->mu);
    if (state_->outbox.size() >= kOutboxMax) return;
    state_->outbox.push_back(std::move(text));
  }
  state_->outbox_cv.notify_one();
}

std::vector<ChannelEntry> Channel::drain() {
  std::lock_guard lock(state_->mu);
  std::vector<ChannelEntry> out(std::make_move_iterator(state_->inbox.begin()),
                                std::make_move_iterator(state_->inbox.end()));
  state_->inbox.clear();
  return out;
}

bool Channel::connected() const { return state_->connected; }

void Channel::close() {
  state_->stop.set();
  state_->outbox_cv.notify_all();
}

bool Channel::finished() const { return !started_ || state_->finished.is_set(); }

}  // namespace acars::cockpit
