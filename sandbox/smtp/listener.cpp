/*
 * Accepts SMTP clients and moves bytes between each socket and its session, which decides the
 * replies. A connection alternates between one read and one write and does both through callbacks
 * on its own strand, so its state needs no lock. The listener's shared state is held by a shared
 * pointer that connections and pending callbacks also own, so it can outlive the Listener object.
 * Bind must succeed before Start, which does nothing without an open acceptor, and Stop is final.
 */
#include "sandbox/smtp/listener.h"

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sandbox/http/acceptor.h"

namespace keld::sandbox::smtp {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

class Connection;

struct Listener::Impl : std::enable_shared_from_this<Listener::Impl> {
  Impl(asio::io_context& io, std::string name, Hooks h, ListenerLimits l)
      : ioc(io), host_name(std::move(name)), hooks(std::move(h)), limits(l) {}

  void Accept();

  asio::io_context& ioc;
  std::string host_name;
  Hooks hooks;
  ListenerLimits limits;

  // Counts live Connection objects, from constructor to destructor. It is atomic because
  // connections on different strands change it and sessions() reads it.
  std::atomic<std::size_t> open{0};
  std::atomic<bool> stopping{false};
  std::atomic<int> port{0};
  // Guards the map below, which accepting, stopping and connection destructors touch from
  // different threads. The map holds weak pointers so that it keeps no connection alive.
  std::mutex mu;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  tcp::acceptor acceptor{asio::make_strand(ioc)};
};

// One client: the greeting, then read, feed the session, write its replies, until QUIT, an
// idle timeout, Stop or the client going away. Every handler runs on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Listener::Impl> owner, tcp::socket socket)
      : owner_(std::move(owner)),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        session_(owner_->host_name, owner_->hooks, owner_->limits.session) {
    ++owner_->open;
  }
  ~Connection() {
    --owner_->open;
    std::lock_guard lock(owner_->mu);
    owner_->connections.erase(this);
  }

  // Not part of the constructor, because shared_from_this works only once a shared_ptr owns the
  // object.
  void Start() {
    Arm();
    Write(session_.Greeting());
  }

  asio::any_io_executor executor() { return socket_.get_executor(); }

  void OnStop() { Finish("shutting down"); }

 private:
  void Arm() {
    // Setting a new expiry cancels the wait in progress, whose handler then sees an error and
    // returns. Each read thus restarts the idle period.
    timer_.expires_after(owner_->limits.idle);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;  // re-armed or cancelled
      self->Finish("idle for too long");
    });
  }

  // The next read starts only when there are no replies or they have been written, so a client
  // that does not take its replies is not read further.
  void Read() {
    socket_.async_read_some(
        asio::buffer(buffer_), [self = shared_from_this()](error_code ec, std::size_t n) {
          // A goodbye may have been started while this read was pending; the write then closes the
          // connection.
          if (self->closing_) return;
          if (ec) return self->Close();
          self->Arm();
          std::string replies = self->session_.Feed(std::string_view(self->buffer_.data(), n));
          if (replies.empty()) return self->Read();
          self->Write(std::move(replies));
        });
  }

  // A last 421 from the server, then the connection closes; during a write, right after it.
  void Finish(std::string_view why) {
    if (closing_ || session_.Closed()) return;
    std::string bye = session_.Abort(why);
    if (writing_) {
      bye_ = std::move(bye);
      return;
    }
    Write(std::move(bye));
  }

  void Write(std::string replies) {
    // A session that has ended, by its own replies or by Abort, makes this the last write unless a
    // goodbye is waiting.
    if (session_.Closed()) closing_ = true;
    // The buffer refers to this member, which must stay unchanged until the write completes.
    out_ = std::move(replies);
    writing_ = true;
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        self->writing_ = false;
                        if (!ec && !self->bye_.empty()) {
                          return self->Write(std::exchange(self->bye_, std::string()));
                        }
                        if (ec || self->closing_) return self->Close();
                        self->Read();
                      });
  }

  void Close() {
    closing_ = true;
    error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  std::shared_ptr<Listener::Impl> owner_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  Session session_;
  std::array<char, 16 * 1024> buffer_;
  std::string out_;
  std::string bye_;  // a 421 waiting for the write in progress
  bool closing_ = false;
  bool writing_ = false;
};

void Listener::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this, self = shared_from_this()](
                                                    error_code ec, tcp::socket socket) {
    // Returning without another Accept ends the loop.
    if (stopping || !acceptor.is_open()) return;
    if (!ec) {
      if (open >= limits.max_sessions) {
        // Told in one write that does not wait: a full server takes no time for it.
        error_code ignored;
        asio::write(
            socket,
            asio::buffer(std::string_view("421 4.3.2 Too many connections, try again later\r\n")),
            ignored);
        socket.close(ignored);
      } else {
        // The connection shares ownership of the Impl, and the socket already has a strand of its
        // own from async_accept.
        auto c = std::make_shared<Connection>(self, std::move(socket));
        {
          std::lock_guard lock(mu);
          connections.emplace(c.get(), c);
        }
        asio::post(c->executor(), [c] { c->Start(); });
      }
    }
    // Also reached after a failed accept, so one error does not end listening.
    Accept();
  });
}

Listener::Listener(asio::io_context& ioc, std::string host_name, Hooks hooks, ListenerLimits limits)
    : impl_(std::make_shared<Impl>(ioc, std::move(host_name), std::move(hooks), limits)) {}

Listener::~Listener() { Stop(); }

Status Listener::Bind(const std::string& host, int port) {
  auto bound = http::BindAcceptor(impl_->acceptor, host, port, "cannot listen for SMTP");
  if (!bound) {
    return std::unexpected(bound.error());
  }
  impl_->port = *bound;
  return {};
}

int Listener::port() const { return impl_->port; }

void Listener::Start() {
  if (impl_->stopping || !impl_->acceptor.is_open()) return;
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] { impl->Accept(); });
}

void Listener::Stop() {
  Impl& impl = *impl_;
  // The exchange lets the first call through and makes later ones, such as the destructor's,
  // return at once.
  if (impl.stopping.exchange(true)) return;
  asio::post(impl.acceptor.get_executor(), [impl = impl_] {
    error_code ignored;
    impl->acceptor.close(ignored);
  });
  // Collected under the lock, told outside it: dropping the last reference to a connection
  // runs its destructor, which takes the lock.
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(impl.mu);
    for (auto& [raw, weak] : impl.connections) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
  }
  // Posted to each connection's strand, because OnStop touches state that its handlers use without
  // a lock.
  for (auto& c : live) asio::post(c->executor(), [c] { c->OnStop(); });
}

std::size_t Listener::sessions() const { return impl_->open; }

}  // namespace keld::sandbox::smtp
