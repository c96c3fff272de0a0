// Test fixtures of the client: a loopback HTTP server that records every request it saw, a
// server of canned bytes, a listener that never answers and a port that refuses connections.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace keld::api::testing {

/// One request as the server saw it.
struct Seen {
  std::string method;
  std::string path;
  std::string target;  // path and raw query, exactly as sent
  std::string body;
  httplib::Headers headers;

  bool Has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

/// An HTTP server on 127.0.0.1 and a free port, served from its own threads.
class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  /// Answers every request with `handler`; by default 200 and `{}`.
  explicit TestServer(Handler handler = nullptr) : handler_(std::move(handler)) {
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(Seen{req.method, req.path, req.target, req.body, req.headers});
        h = handler_;
      }
      if (h) {
        h(req, res);
      } else {
        res.set_content("{}", "application/json");
      }
    };
    server_.Get(".*", route);
    server_.Post(".*", route);
    server_.Patch(".*", route);
    server_.Put(".*", route);
    server_.Delete(".*", route);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only takes effect once the loop runs.
    while (!server_.is_running()) {
      std::this_thread::yield();
    }
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  /// Replaces how the server answers.
  void SetHandler(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  /// Answers every request with this status and JSON body.
  void Reply(int status, std::string body, std::string type = "application/json") {
    SetHandler([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    });
  }

  int port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  /// Every request so far, in arrival order.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  /// The latest request; an empty one when none arrived.
  Seen last() const {
    std::lock_guard lock(mu_);
    return seen_.empty() ? Seen{} : seen_.back();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<Seen> seen_;
};

/// A socket bound to a free port of 127.0.0.1, listening with `backlog` unless it is 0; its port
/// lands in `port`.
inline int BindLoopback(int backlog, int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (backlog > 0) {
    listen(fd, backlog);
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

/// Reads from a connection until the end of the request's header block (or of the input) and
/// returns what came: the request line, the headers and whatever followed them.
inline std::string ReadRequestHead(int conn) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(conn, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    request.append(buf, static_cast<std::size_t>(n));
  }
  return request;
}

/// A listening socket on 127.0.0.1 that never accepts: connections complete and hang.
class SilentListener {
 public:
  SilentListener() : fd_(BindLoopback(8, port_)) {}
  ~SilentListener() { close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  int fd_ = -1;
};

/// A loopback port that answers every connection with the same bytes, once the request's header
/// block is in, and hangs up: replies that no HTTP server library would send.
class CannedServer {
 public:
  explicit CannedServer(std::string reply) : reply_(std::move(reply)), fd_(BindLoopback(8, port_)) {
    thread_ = std::thread([this] {
      for (int conn; (conn = accept(fd_, nullptr, nullptr)) >= 0; close(conn)) {
        ReadRequestHead(conn);
        (void)send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
    });
  }
  ~CannedServer() {
    shutdown(fd_, SHUT_RDWR);  // wakes accept
    thread_.join();
    close(fd_);
  }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string reply_;
  int port_ = 0;
  int fd_ = -1;
  std::thread thread_;
};

/// A loopback port that nothing listens on (bound once, then closed).
inline int ClosedPort() {
  int port = 0;
  close(BindLoopback(0, port));
  return port;
}

}  // namespace keld::api::testing
