// Test support: HTTP servers on 127.0.0.1 for the client, whole-program and MCP tests. One that
// answers through routes and records every request, and raw sockets for replies no server sends.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace keld::testing {

/// One request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string target;  // path and raw query, exactly as sent
  std::string query;   // the raw query, without "?"
  std::string body;
  httplib::Headers headers;  // names in any letter case

  /// The value of header `name`; empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

/// An HTTP server on 127.0.0.1 and a free port, serving from its own thread from the moment it
/// is made. Every request is recorded before it is answered. A request goes to the first route
/// whose method and path pattern (a regular expression for the whole path) match it, else to the
/// fallback handler; with neither it gets a 404.
class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  /// A handler answering with this status and body.
  static Handler Answer(int status, std::string body, std::string type = "application/json");

  explicit LoopbackServer(Handler fallback = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  /// Adds a route for `method` ("GET", "POST", ...; GET also takes HEAD) and a path pattern.
  void On(const std::string& method, const std::string& pattern, Handler handler);
  /// Adds a route that answers with a fixed status and JSON body.
  void Reply(const std::string& method, const std::string& pattern, int status, std::string body);
  /// Replaces the fallback handler.
  void SetHandler(Handler handler);
  /// Makes the fallback answer every request with this status and body.
  void Reply(int status, std::string body, std::string type = "application/json");

  int port() const { return port_; }
  /// "http://127.0.0.1:PORT" + `suffix`.
  std::string URL(std::string_view suffix = "") const;
  /// Where keld finds the service's API on this server: URL("/api").
  std::string APIURL() const { return URL("/api"); }
  /// The environment that points keld at APIURL() with the key "kv_test".
  std::map<std::string, std::string> Env() const;

  /// Every request so far, in arrival order.
  std::vector<SeenRequest> Requests() const;
  /// The latest request; an empty one when none arrived.
  SeenRequest Last() const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  void Serve(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Route> routes_;
  Handler fallback_;
  std::vector<SeenRequest> seen_;
};

/// A socket bound to a free port of 127.0.0.1, listening with `backlog` unless it is 0; its port
/// lands in `port`.
int BindLoopback(int backlog, int& port);

/// Reads from a connection until the end of the request's header block (or of the input) and
/// returns what came: the request line, the headers and whatever followed them.
std::string ReadRequestHead(int conn);

/// A loopback port that nothing listens on (bound once, then closed).
int ClosedPort();

/// A listening socket on 127.0.0.1 that never accepts: connections complete and hang.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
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
  explicit CannedServer(std::string reply);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string reply_;
  int port_ = 0;
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace keld::testing
