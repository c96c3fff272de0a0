// The routes of keld-sandbox: the REST API, the device login and mail delivery onto a Service,
// with bearer-key checks and JSON error bodies, served by the event-driven front in http/.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "sandbox/http/listener.h"
#include "sandbox/http/message.h"
#include "sandbox/service.h"
#include "sandbox/smtp/listener.h"

namespace keld::sandbox {

/// Where and how the front listens.
struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;                                    // 0 picks a free port
  http::Limits limits;                             // what one client may send
  int threads = 2;                                 // serve every connection; a poll holds none
  std::function<void(std::string_view line)> log;  // one line per request when set
  // Host names the sandbox answers to besides its listening address, localhost and loopback
  // addresses; any other Host header gets 421, so a page cannot reach it by DNS rebinding.
  std::vector<std::string> public_hosts;
  // HOST and PORT of the SMTP listener on the same event loop (port 0 picks a free one); no
  // SMTP listener when absent.
  std::optional<std::pair<std::string, int>> smtp;
  smtp::ListenerLimits smtp_limits;
};

/// An address given as "HOST:PORT" ("[::1]:8080" for IPv6); fails on a missing or bad port.
Result<std::pair<std::string, int>> ParseListen(std::string_view listen);

/// The HTTP server in front of a Service.
///
/// Routes (API paths need "Authorization: Bearer KEY"):
///   GET    /api/cli/account
///   GET    /api/agent/identities             POST /api/agent/identities
///   GET    /api/agent/identities/ID          DELETE, PATCH the same
///   GET    /api/agent/identities/ID/messages[/MSGID]
///   GET    /api/agent/identities/ID/wait?timeout=S
///   GET    /api/agent/identities/ID/verify?timeout=S&pattern=RE
///   POST   /api/cli/device, /api/cli/token   (no key: the device login)
///   GET    /device?code=USERCODE             (the approval page, HTML; shows the code)
///   POST   /device                           (code=USERCODE: approves)
///   POST   /sandbox/deliver                  (no key: mail from the outside world)
class Server {
 public:
  /// A server for `service`, which outlives it.
  Server(Service& service, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Binds the listening socket; afterwards port() and URL() are known.
  Status Bind();
  /// Serves on the calling thread until Stop.
  void Serve();
  /// Binds (unless bound) and serves on a thread of its own until Stop or destruction.
  Status Start();
  /// Ends long polls, stops accepting and returns once Serve has returned; idempotent.
  void Stop();

  /// The bound port.
  int port() const { return port_; }
  /// The SMTP listener's bound port (0 when there is none).
  int smtp_port() const { return smtp_ ? smtp_->port() : 0; }
  /// "http://HOST:PORT", the service root.
  std::string URL() const;
  /// URL() + "/api", the base URL keld takes.
  std::string APIURL() const { return URL() + "/api"; }

  /// Answers one request (the routing table above); public so tests can call it without sockets.
  http::Answer Handle(http::Request& req);

 private:
  http::Answer HandleAPI(http::Request& req);
  http::Reply HandleDevicePage(const http::Request& req);
  bool KnownHost(std::string_view host) const;
  http::Reply AccountReply();

  Service& service_;
  ServerOptions options_;
  http::Listener listener_;
  std::unique_ptr<smtp::Listener> smtp_;  // on listener_'s event loop
  int port_ = 0;
  std::thread thread_;
  // The account reply's body is written again only when the account it shows has changed: most
  // polls of it find the same numbers.
  std::mutex account_mu_;
  std::optional<api::AccountResponse> account_;
  std::string account_body_;
};

}  // namespace keld::sandbox
