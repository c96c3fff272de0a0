/*
 * Serves HTTP from a background thread, and opens bare sockets for peers that hang or send odd
 * bytes. In LoopbackServer the methods registered with httplib all lead to Serve, which records
 * the request, picks a handler and runs it. Once serving has begun, routes_, fallback_ and seen_
 * are shared between threads and touched only under mu_. The raw classes take their sockets from
 * BindLoopback.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace keld::testing {

std::string SeenRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

bool SeenRequest::HasHeader(const std::string& name) const {
  return headers.find(name) != headers.end();
}

LoopbackServer::Handler LoopbackServer::Answer(int status, std::string body, std::string type) {
  // The handler owns its body and type and only reads them, so it can answer any number of
  // requests.
  return [status, body = std::move(body), type = std::move(type)](const httplib::Request&,
                                                                  httplib::Response& res) {
    res.status = status;
    res.set_content(body, type.c_str());
  };
}

LoopbackServer::LoopbackServer(Handler fallback) : fallback_(std::move(fallback)) {
  auto serve = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
  server_.Get(".*", serve);
  server_.Post(".*", serve);
  server_.Patch(".*", serve);
  server_.Put(".*", serve);
  server_.Delete(".*", serve);
  server_.Options(".*", serve);
  // Bound before the thread starts, so port_ is settled by then and later reads need no lock.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only takes effect once the loop runs.
  while (!server_.is_running()) {
    std::this_thread::yield();
  }
}

LoopbackServer::~LoopbackServer() {
  server_.stop();
  thread_.join();
}

void LoopbackServer::Serve(const httplib::Request& req, httplib::Response& res) {
  SeenRequest seen{req.method, req.path, req.target, "", req.body, req.headers};
  // A target of "/a?x=1?y" gives the query "x=1?y": only the first '?' splits.
  if (auto q = req.target.find('?'); q != std::string::npos) {
    seen.query = req.target.substr(q + 1);
  }
  const std::string& method = req.method == "HEAD" ? "GET" : req.method;
  Handler handler;
  {
    // Recorded before it is answered, so a test that reads Requests() once the client is done
    // finds every request it made.
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(seen));
    // Copied, because On or SetHandler may change the originals while the handler runs unlocked.
    handler = fallback_;
    for (const Route& r : routes_) {
      // Routes are tried in the order they were added, so a later one cannot override an earlier
      // match.
      if (r.method == method && std::regex_match(req.path, r.pattern)) {
        handler = r.handler;
        break;
      }
    }
  }
  // Answered outside the lock: a handler may wait for the test.
  if (handler) {
    handler(req, res);
  } else {
    res.status = 404;
  }
}

void LoopbackServer::On(const std::string& method, const std::string& pattern, Handler handler) {
  std::lock_guard lock(mu_);
  routes_.push_back(Route{method, std::regex(pattern), std::move(handler)});
}

void LoopbackServer::Reply(const std::string& method, const std::string& pattern, int status,
                           std::string body) {
  On(method, pattern, Answer(status, std::move(body)));
}

void LoopbackServer::SetHandler(Handler handler) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(handler);
}

void LoopbackServer::Reply(int status, std::string body, std::string type) {
  SetHandler(Answer(status, std::move(body), std::move(type)));
}

std::string LoopbackServer::URL(std::string_view suffix) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(suffix);
}

std::map<std::string, std::string> LoopbackServer::Env() const {
  return {{"KORVANE_API_URL", APIURL()}, {"KORVANE_API_KEY", "kv_test"}};
}

std::vector<SeenRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

SeenRequest LoopbackServer::Last() const {
  std::lock_guard lock(mu_);
  return seen_.empty() ? SeenRequest{} : seen_.back();
}

int BindLoopback(int backlog, int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (backlog > 0) {
    listen(fd, backlog);
  }
  socklen_t len = sizeof addr;
  // The zero port in addr made the kernel choose one; this reads back its choice.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

std::string ReadRequestHead(int conn) {
  std::string request;
  char buf[4096];
  // The whole text is searched after each read, since the blank line may be split between two.
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(conn, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    request.append(buf, static_cast<std::size_t>(n));
  }
  return request;
}

int ClosedPort() {
  int port = 0;
  close(BindLoopback(0, port));
  return port;
}

// port_ is declared before fd_, so its initial 0 is set before BindLoopback writes the real port;
// the other order would wipe it.
SilentListener::SilentListener() : fd_(BindLoopback(8, port_)) {}

SilentListener::~SilentListener() { close(fd_); }

CannedServer::CannedServer(std::string reply)
    : reply_(std::move(reply)), fd_(BindLoopback(8, port_)) {
  thread_ = std::thread([this] {
    // Serves one connection at a time and hangs up after each reply; a failed accept ends the
    // loop.
    for (int conn; (conn = accept(fd_, nullptr, nullptr)) >= 0; close(conn)) {
      ReadRequestHead(conn);
      (void)send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    }
  });
}

CannedServer::~CannedServer() {
  shutdown(fd_, SHUT_RDWR);  // wakes accept
  thread_.join();
  // Closed only after the join, so accept never runs on a reused descriptor number.
  close(fd_);
}

}  // namespace keld::testing
