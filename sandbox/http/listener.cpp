#include "sandbox/http/listener.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "sandbox/http/acceptor.h"
#include "sandbox/wire.h"
#include "text/strings.h"

namespace keld::sandbox::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The reason phrase of every status the sandbox sends.
constexpr std::pair<int, std::string_view> kReasons[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {413, "Payload Too Large"},
    {421, "Misdirected Request"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {507, "Insufficient Storage"},
};

std::string_view Reason(int status) {
  for (const auto& [code, text] : kReasons) {
    if (code == status) {
      return text;
    }
  }
  return "Unknown";
}

// After a refused request the rest of what the client sends is read and dropped for a while, so
// that closing does not reset the connection before the client has read the reply.
constexpr std::chrono::seconds kLinger{2};
constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds kAcceptPause{50};  // after a failed accept (out of files)
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

Reply ErrorReply(int status, std::string code, std::string message) {
  return Reply{
      status,
      "application/json",
      json::Write(api::ErrorBody{std::move(code), std::move(message)}, json::Layout::kCompact),
      {}};
}

enum class Keep { kAlive, kClose };

// a < b once A-Z read as a-z, as AsciiLower(a) < AsciiLower(b) orders them, without the copies.
bool LessFolded(std::string_view a, std::string_view b) {
  auto lower = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
  };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return lower(a[i]) < lower(b[i]);
    }
  }
  return a.size() < b.size();
}

// The reply as bytes into `out`: status line, headers in name order, body (none for HEAD). It runs
// for every request, so it copies nothing it can point to and reuses `out`'s room.
void Serialize(const Reply& r, Keep keep, unsigned version, bool head, std::string& out) {
  using Header = std::pair<std::string_view, std::string_view>;
  const std::string length = std::to_string(r.body.size());
  // The usual few headers are sorted in place on the stack; more go to the heap.
  std::array<Header, 8> few;
  std::vector<Header> many;
  std::span<Header> h;
  if (r.headers.size() + 3 > few.size()) {
    many.resize(r.headers.size() + 3);
    h = many;
  } else {
    h = few;
  }
  std::size_t n = 0;
  for (const auto& [name, value] : r.headers) {
    h[n++] = {name, value};
  }
  if (keep == Keep::kClose) {
    h[n++] = {"Connection", "close"};
  } else if (version < 11) {
    h[n++] = {"Connection", "keep-alive"};
  }
  h[n++] = {"Content-Length", length};
  if (!r.content_type.empty()) {
    h[n++] = {"Content-Type", r.content_type};
  }
  h = h.first(n);
  // A stable insertion sort: a handful of headers, and no buffer to allocate.
  for (std::size_t i = 1; i < h.size(); ++i) {
    for (std::size_t j = i; j > 0 && LessFolded(h[j].first, h[j - 1].first); --j) {
      std::swap(h[j], h[j - 1]);
    }
  }
  std::size_t size = 32 + (head ? 0 : r.body.size());
  for (const auto& [name, value] : h) {
    size += name.size() + value.size() + 4;
  }
  out.clear();
  out.reserve(size);
  out += "HTTP/1.1 ";
  out += std::to_string(r.status);
  out += ' ';
  out += Reason(r.status);
  out += "\r\n";
  for (const auto& [name, value] : h) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  if (!head) {
    out += r.body;
  }
}

bool IsParseError(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

}  // namespace

class Session;

struct Listener::Impl {
  Impl(Handler h, Limits l, std::function<void(std::string_view)> lg)
      : handler(std::move(h)), limits(l), log(std::move(lg)) {}

  void Accept();

  Handler handler;
  Limits limits;
  std::function<void(std::string_view)> log;

  // Declared before the io_context: sessions its destructor destroys still find these.
  std::atomic<std::size_t> open{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::mutex mu;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::atomic<int> port{0};
  int threads = 1;  // set by Run before the first accept

  asio::io_context ioc;
  tcp::acceptor acceptor{asio::make_strand(ioc)};
  asio::steady_timer accept_pause{acceptor.get_executor()};
};

// One connection: reads requests one after another, answers each (parked while its long poll
// waits), and enforces the limits. Every handler runs on the connection's strand (or on the one
// thread that serves everything).
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Listener::Impl& owner, tcp::socket socket)
      : owner_(owner),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        buffer_(owner.limits.max_head + 2 * kScratch) {
    ++owner_.open;
  }

  ~Session() {
    --owner_.open;
    std::lock_guard lock(owner_.mu);
    owner_.sessions.erase(this);
  }

  void Start() {
    error_code ignored;
    socket_.non_blocking(true, ignored);  // Send's first write must not block
    bool stopping;
    {
      std::lock_guard lock(owner_.mu);
      owner_.sessions.emplace(this, weak_from_this());
      stopping = owner_.stopping;
    }
    asio::post(socket_.get_executor(), [self = shared_from_this(), stopping] {
      stopping ? self->Close() : self->NextRequest();
    });
  }

  // The server stops: a parked poll gets its last look, a connection between requests closes.
  void OnStop() {
    switch (phase_) {
      case Phase::kParked:
        return LastLook();
      case Phase::kHandling:
      case Phase::kWriting:
        return;  // closes once the reply is out
      default:
        return Close();
    }
  }

  asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  static constexpr std::size_t kScratch = 4096;
  static constexpr std::size_t kKeptReplyRoom = 16 * 1024;
  static constexpr std::size_t kKeptRequestRoom = 4 * 1024;
  enum class Phase {
    kIdle,
    kHead,
    kBody,
    kHandling,
    kParked,
    kWriting,
    kResuming,
    kDraining,
    kClosed
  };

  // One deadline at a time, for the phase the connection is in. The timer is moved only when a
  // deadline comes earlier than its wait: each request moves deadlines several times, and moving
  // the timer is a system call.
  void Arm(std::chrono::milliseconds after, void (Session::*on)()) {
    deadline_ = std::chrono::steady_clock::now() + after;
    on_deadline_ = on;
    if (!timer_waiting_ || timer_at_ > deadline_) {
      Wait(deadline_);
    }
  }

  void Disarm() { on_deadline_ = nullptr; }

  void Wait(std::chrono::steady_clock::time_point at) {
    timer_at_ = at;
    timer_waiting_ = true;
    timer_.expires_at(at);  // a wait already there ends with operation_aborted
    timer_.async_wait([self = shared_from_this(), at](error_code) { self->OnTimer(at); });
  }

  void OnTimer(std::chrono::steady_clock::time_point at) {
    if (at != timer_at_ || !timer_waiting_) {
      return;  // a later Wait took its place
    }
    timer_waiting_ = false;
    if (phase_ == Phase::kClosed || on_deadline_ == nullptr) {
      return;  // nothing to watch: the timer rests until the next Arm
    }
    if (std::chrono::steady_clock::now() < deadline_) {
      return Wait(deadline_);
    }
    auto on = std::exchange(on_deadline_, nullptr);
    (this->*on)();
  }

  void NextRequest() {
    if (owner_.stopping) {
      return Close();
    }
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(owner_.limits.max_head));
    parser_->body_limit(owner_.limits.max_body);
    timed_out_ = false;
    if (buffer_.size() > 0) {
      return ReadHead();  // the next request came along with the last one
    }
    phase_ = Phase::kIdle;
    Arm(owner_.limits.idle_time, &Session::Close);
    ReadSome();
  }

  // Reads what the client sends into scratch_; OnSome decides what it means in this phase.
  void ReadSome() {
    reading_ = true;
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              self->reading_ = false;
                              self->OnSome(ec, n);
                            });
  }

  void Stash(std::size_t n) {
    auto room = buffer_.prepare(n);
    std::memcpy(room.data(), scratch_.data(), n);
    buffer_.commit(n);
  }

  void OnSome(error_code ec, std::size_t n) {
    bool gone = ec && ec != asio::error::operation_aborted;
    switch (phase_) {
      case Phase::kIdle:
        if (ec) {
          return Close();
        }
        Stash(n);
        return ReadHead();
      case Phase::kParked:
        if (gone) {
          return Close();  // the client went away: its waiter goes with it
        }
        Stash(n);
        return Watch();
      case Phase::kDraining:
        drained_ += n;
        return ec || drained_ > kLingerBytes ? Close() : ReadSome();
      case Phase::kResuming:
        if (gone) {
          return Close();
        }
        Stash(n);
        return NextRequest();
      default:  // a watch read ending while the reply is written
        if (!ec) {
          Stash(n);
        }
        return;
    }
  }

  void ReadHead() {
    phase_ = Phase::kHead;
    // A head already whole in the buffer, as a keep-alive client's usually is, is parsed here:
    // the composed read would parse the same bytes and only post the result back to the loop.
    // The parser may take the request line before the rest is in: those bytes count too.
    std::size_t used = 0;
    if (buffer_.size() > 0) {
      error_code ec;
      used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (!ec && parser_->is_header_done()) {
        return OnHead(used);
      }
      if (ec && ec != bhttp::error::need_more) {
        return Fail(ec);
      }
    }
    Arm(owner_.limits.head_time, &Session::TimeOut);
    reading_ = true;
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this(), used](error_code ec, std::size_t n) {
                               self->reading_ = false;
                               ec ? self->Fail(ec) : self->OnHead(used + n);
                             });
  }

  void TimeOut() {
    timed_out_ = true;
    // Ends the read, and Fail answers 408. Cancelling alone can miss a composed read between two
    // of its steps, while a client keeps dripping bytes; a shut reading side cannot be missed.
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_receive, ignored);
    socket_.cancel(ignored);
  }

  void OnHead(std::size_t head_bytes) {
    if (phase_ == Phase::kClosed) {
      return;
    }
    auto& msg = parser_->get();
    head_bytes_ = head_bytes;
    if (head_bytes > owner_.limits.max_head) {
      return Refuse(
          431, "headers_too_large",
          "the request head is larger than " + std::to_string(owner_.limits.max_head) + " bytes");
    }
    if (static_cast<std::size_t>(std::distance(msg.begin(), msg.end())) >
        owner_.limits.max_header_lines) {
      return Refuse(431, "headers_too_large",
                    "the request has more than " + std::to_string(owner_.limits.max_header_lines) +
                        " header lines");
    }
    // A transfer coding that does not end in chunked leaves the body's end unknown.
    if (msg.count(bhttp::field::transfer_encoding) > 0 && !parser_->chunked()) {
      return Refuse(400, "bad_request", "unsupported Transfer-Encoding");
    }
    keep_ = msg.keep_alive() ? Keep::kAlive : Keep::kClose;
    version_ = msg.version();
    head_ = msg.method() == bhttp::verb::head;
    if (parser_->is_done()) {
      return Handle();
    }
    phase_ = Phase::kBody;
    Arm(owner_.limits.body_time, &Session::TimeOut);
    if (text::EqualFoldASCII(msg[bhttp::field::expect], "100-continue")) {
      asio::async_write(socket_, asio::buffer(kContinue),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                          ec ? self->Fail(ec) : self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    reading_ = true;
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        self->reading_ = false;
                        ec ? self->Fail(ec) : self->Handle();
                      });
  }

  // A request that could not be read whole.
  void Fail(error_code ec) {
    if (phase_ == Phase::kClosed) {
      return;
    }
    if (timed_out_) {
      return phase_ == Phase::kHead
                 ? Refuse(408, "request_timeout",
                          "the request head did not arrive within " +
                              std::to_string(owner_.limits.head_time.count() / 1000) + " seconds")
                 : Refuse(408, "request_timeout", "the request body did not arrive in time");
    }
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      return Refuse(
          431, "headers_too_large",
          "the request head is larger than " + std::to_string(owner_.limits.max_head) + " bytes");
    }
    if (ec == bhttp::error::body_limit) {
      return Refuse(
          413, "payload_too_large",
          "the request body is larger than " + std::to_string(owner_.limits.max_body) + " bytes");
    }
    if (IsParseError(ec) && ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message) {
      return Refuse(400, "bad_request", "malformed HTTP request");
    }
    Close();  // the client went away
  }

  void Refuse(int status, std::string code, std::string message) {
    keep_ = Keep::kClose;
    Send(ErrorReply(status, std::move(code), std::move(message)));
  }

  void Handle() {
    phase_ = Phase::kHandling;
    Disarm();
    auto& msg = parser_->get();
    // The request object serves each request on this connection in turn: its strings keep their
    // room, so a request like the last one allocates nothing here.
    Request& req = req_;
    req.method.assign(msg.method_string());
    req.target.assign(msg.target());
    std::size_t n = 0;
    for (const auto& f : msg) {
      if (req.headers.size() <= n) {
        req.headers.emplace_back();
      }
      req.headers[n].first.assign(f.name_string());
      req.headers[n].second.assign(f.value());
      ++n;
    }
    req.headers.resize(n);
    req.body = std::move(msg.body());
    parser_.reset();
    if (!SplitTarget(req)) {
      return Refuse(400, "bad_request", "malformed request target");
    }
    if (owner_.log) {
      log_line_ = req.method + " " + req.target;
    }
    Answer answer;
    try {
      answer = owner_.handler(req);
    } catch (...) {
      answer = ErrorReply(500, "internal", "internal error");
    }
    req.body = std::string();  // the next request brings its own
    if (head_bytes_ > kKeptRequestRoom) {
      req_ = Request();  // a large head's room is given back, not held by an idle connection
    }
    if (auto* reply = std::get_if<Reply>(&answer)) {
      return Send(std::move(*reply));
    }
    Park(std::move(std::get<LongPoll>(answer)));
  }

  void Park(LongPoll poll) {
    poll_ = std::move(poll);
    phase_ = Phase::kParked;
    if (owner_.stopping) {
      return LastLook();
    }
    Arm(std::chrono::duration_cast<std::chrono::milliseconds>(poll_->timeout), &Session::LastLook);
    Look();
    if (phase_ == Phase::kParked) {
      Watch();
    }
  }

  // A read while parked, only to learn when the client goes away.
  void Watch() {
    if (!reading_ && buffer_.size() + kScratch <= buffer_.max_size()) {
      ReadSome();
    }
  }

  std::function<void()> Wake() {
    // Weak: a wake kept too long never keeps a finished connection alive.
    return [weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        asio::post(self->executor(), [self] {
          if (self->phase_ == Phase::kParked) {
            self->Look();
          }
        });
      }
    };
  }

  void Look() {
    if (auto reply = poll_->look(Last::kNo, Wake())) {
      Unpark(std::move(*reply));
    }
  }

  void LastLook() {
    auto reply = poll_->look(Last::kYes, {});
    Unpark(reply ? std::move(*reply) : ErrorReply(500, "internal", "internal error"));
  }

  void Unpark(Reply reply) {
    poll_.reset();
    Disarm();
    if (reading_) {
      error_code ignored;
      socket_.cancel(ignored);  // ends the watch read
    }
    Send(std::move(reply));
  }

  void Send(Reply reply) {
    phase_ = Phase::kWriting;
    if (owner_.stopping) {
      keep_ = Keep::kClose;
    }
    if (owner_.log && !log_line_.empty()) {
      owner_.log(log_line_ + " " + std::to_string(reply.status));
    }
    log_line_.clear();
    Serialize(reply, keep_, version_, head_, out_);
    // A small reply usually fits the socket at once: written here, it needs no trip through the
    // event loop. The socket is non-blocking (Start), so a full one takes nothing and waits.
    error_code ec;
    const std::size_t n = socket_.write_some(asio::buffer(out_), ec);
    if (!ec && n == out_.size()) {
      if (buffer_.size() == 0) {
        return OnWritten();
      }
      // A pipelined request is waiting: it is taken up from the loop, so that a long pipeline
      // does not nest one request inside the last.
      asio::post(executor(), [self = shared_from_this()] { self->OnWritten(); });
      return;
    }
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      return Close();
    }
    Arm(owner_.limits.write_time, &Session::Close);
    asio::async_write(socket_, asio::buffer(out_) + (ec ? 0 : n),
                      [self = shared_from_this()](error_code wrote, std::size_t) {
                        wrote ? self->Close() : self->OnWritten();
                      });
  }

  void OnWritten() {
    Disarm();
    // The room of a small reply serves the next one; a large reply's is given back.
    if (out_.capacity() > kKeptReplyRoom) {
      out_ = std::string();
    }
    out_.clear();
    version_ = 11;
    head_ = false;
    if (keep_ == Keep::kClose || owner_.stopping) {
      return Linger();
    }
    if (reading_) {
      phase_ = Phase::kResuming;  // the cancelled watch read ends first
      return;
    }
    NextRequest();
  }

  void Linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (owner_.stopping) {
      return Close();
    }
    phase_ = Phase::kDraining;
    Arm(kLinger, &Session::Close);
    if (!reading_) {
      ReadSome();
    }
  }

  void Close() {
    if (phase_ == Phase::kClosed) {
      return;
    }
    phase_ = Phase::kClosed;
    Disarm();
    timer_waiting_ = false;
    timer_.cancel();  // its wait holds this connection
    if (poll_) {
      poll_->drop();
      poll_.reset();
    }
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Listener::Impl& owner_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Request req_;
  std::size_t head_bytes_ = 0;
  std::array<char, kScratch> scratch_{};
  Phase phase_ = Phase::kIdle;
  std::chrono::steady_clock::time_point deadline_{}, timer_at_{};
  void (Session::*on_deadline_)() = nullptr;
  bool timer_waiting_ = false;
  bool timed_out_ = false;
  bool reading_ = false;
  Keep keep_ = Keep::kAlive;
  unsigned version_ = 11;
  bool head_ = false;
  std::size_t drained_ = 0;
  std::string out_, log_line_;
  std::optional<LongPoll> poll_;
};

void Listener::Impl::Accept() {
  // On one thread the event loop runs one handler at a time already: a strand per connection
  // would only add its queue and lock to every step.
  asio::any_io_executor on =
      threads == 1 ? asio::any_io_executor(ioc.get_executor()) : asio::make_strand(ioc);
  acceptor.async_accept(std::move(on), [this](error_code ec, tcp::socket socket) {
    if (stopping) {
      return;
    }
    if (ec) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      accept_pause.expires_after(kAcceptPause);
      accept_pause.async_wait([this](error_code wait) {
        if (!wait && !stopping) {
          Accept();
        }
      });
      return;
    }
    if (open >= limits.max_connections) {
      error_code ignored;
      socket.close(ignored);
    } else {
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(*this, std::move(socket))->Start();
    }
    Accept();
  });
}

Listener::Listener(Handler handler, Limits limits, std::function<void(std::string_view)> log)
    : impl_(std::make_shared<Impl>(std::move(handler), limits, std::move(log))) {}

Listener::~Listener() { Stop(); }

Status Listener::Bind(const std::string& host, int port) {
  auto bound = BindAcceptor(impl_->acceptor, host, port, "cannot listen");
  if (!bound) {
    return std::unexpected(bound.error());
  }
  impl_->port = *bound;
  return {};
}

int Listener::port() const { return impl_->port; }

void Listener::Run(int threads) {
  if (impl_->stopping || impl_->running.exchange(true)) {
    return;
  }
  impl_->threads = std::max(threads, 1);
  impl_->Accept();
  std::vector<std::thread> more;
  for (int i = 1; i < threads; ++i) {
    more.emplace_back([this] { impl_->ioc.run(); });
  }
  impl_->ioc.run();
  for (std::thread& t : more) {
    t.join();
  }
}

asio::io_context& Listener::context() { return impl_->ioc; }

void Listener::Stop() {
  Impl& impl = *impl_;
  if (impl.stopping.exchange(true)) {
    return;
  }
  asio::post(impl.acceptor.get_executor(), [&impl] {
    error_code ignored;
    impl.acceptor.close(ignored);
    impl.accept_pause.cancel();
  });
  // The sessions are collected under the lock and told outside it: dropping the last reference
  // to one runs its destructor, which takes the lock.
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(impl.mu);
    for (auto& [raw, weak] : impl.sessions) {
      if (auto s = weak.lock()) {
        live.push_back(std::move(s));
      }
    }
  }
  for (auto& s : live) {
    asio::post(s->executor(), [s] { s->OnStop(); });
  }
}

std::size_t Listener::connections() const { return impl_->open; }

}  // namespace keld::sandbox::http
