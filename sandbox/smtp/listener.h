// The sandbox's SMTP listener on an Asio io_context it shares with the HTTP front: accepts
// connections and runs one Session on each. Owns the session count and the idle timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "sandbox/smtp/session.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace keld::sandbox::smtp {

struct ListenerLimits {
  std::size_t max_sessions = 10'000;        // beyond, a new connection gets 421 and is closed
  std::chrono::milliseconds idle{300'000};  // a session that sends nothing for this long gets 421
  Limits session = {};
};

class Listener {
 public:
  /// A listener serving on `ioc` (which outlives it) as `host_name`, with `hooks` called from
  /// the io_context's threads.
  Listener(boost::asio::io_context& ioc, std::string host_name, Hooks hooks,
           ListenerLimits limits = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// Listens on host:port (port 0 picks a free one).
  Status Bind(const std::string& host, int port);
  /// The bound port (0 before Bind).
  int port() const;
  /// Starts accepting; the io_context's threads serve.
  void Start();
  /// Stops accepting and closes every session (each told 421); idempotent, from any thread.
  void Stop();
  /// Sessions open now.
  std::size_t sessions() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace keld::sandbox::smtp
