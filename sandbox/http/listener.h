// The sandbox's event-driven HTTP/1.1 server on Boost.Beast and Asio: connections, keep-alive,
// parked long polls and every limit on what a client may send. Owns Listener and Limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sandbox/http/message.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace keld::sandbox::http {

/// What one client may take of the server; past each the client gets a JSON 4xx or is closed.
struct Limits {
  std::size_t max_head = 64 * 1024;              // request line and headers (431)
  std::size_t max_header_lines = 100;            // (431)
  std::size_t max_body = 1024 * 1024;            // any method, chunked or not (413)
  std::chrono::milliseconds head_time{10'000};   // from the first byte of a request (408)
  std::chrono::milliseconds body_time{30'000};   // from the end of the head (408)
  std::chrono::milliseconds idle_time{30'000};   // a kept-alive connection with nothing sent
  std::chrono::milliseconds write_time{30'000};  // a reply the client does not read
  std::size_t max_connections = 10'000;          // beyond, new ones are closed at once
};

/// Answers one request; runs on a server thread and must not block.
using Handler = std::function<Answer(Request&)>;

/// The server: binds, then serves on a few threads until Stop.
class Listener {
 public:
  Listener(Handler handler, Limits limits, std::function<void(std::string_view)> log = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// Listens on host:port (port 0 picks a free one) with the system's largest backlog.
  Status Bind(const std::string& host, int port);
  /// The bound port (0 before Bind).
  int port() const;
  /// Serves on the calling thread and `threads` - 1 more until Stop; returns at once after Stop.
  /// On one thread connections need no strand of their own (the fewest instructions per
  /// request); two still answer more when the cores are shared with a busy client.
  void Run(int threads);
  /// Stops accepting, gives parked polls their last look, closes idle connections, lets replies
  /// being written finish, and makes Run return; idempotent, from any thread.
  void Stop();
  /// Connections open now.
  std::size_t connections() const;
  /// The event loop Run serves, for other listeners to share (the SMTP one). Run returns only
  /// once they have no work left either: stop them along with this one.
  boost::asio::io_context& context();

 private:
  friend class Session;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace keld::sandbox::http
