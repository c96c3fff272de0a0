// Fault injection at the client: a loopback server scripted byte by byte misbehaves in every way
// a real network or a broken service can, and each call must end in its error text, never in a
// crash or a hang.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "support/loopback_server.h"

namespace keld::api {
namespace {

using std::chrono::milliseconds;

// A loopback server that reads each request's header block and then runs the test's script on
// the connection, one connection at a time; the connection is closed when the script returns.
class RawServer {
 public:
  struct Conn {
    int fd;
    std::string request;  // request line and headers
    int port;             // the server's own port
  };
  using Script = std::function<void(const Conn&, RawServer&)>;

  explicit RawServer(Script script) : script_(std::move(script)) {
    fd_ = testing::BindLoopback(16, port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    shutdown(fd_, SHUT_RDWR);  // wakes accept
    thread_.join();
    close(fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  /// Keeps the connection open without a word until the server is destroyed.
  void Hold() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return stop_; });
  }

  /// The header blocks of every request so far.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) {
        return;
      }
      std::string request = testing::ReadRequestHead(conn);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      script_(Conn{conn, request, port_}, *this);
      close(conn);
    }
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<std::string> requests_;
};

// Sends all of `data`; gives up quietly when the client has gone.
void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A whole HTTP/1.1 reply that closes the connection.
std::string Reply(int status, std::string_view type, std::string_view body,
                  std::string_view headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         std::string(headers) + "\r\n" + std::string(body);
}

RawServer::Script Send(std::string bytes) {
  return [bytes = std::move(bytes)](const RawServer::Conn& c, RawServer&) { SendAll(c.fd, bytes); };
}

std::string Nested(std::size_t depth) {
  return R"({"id":"i1","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

constexpr std::size_t k50MB = 50 * 1000 * 1000;

TEST(Faults, EachEndsInItsErrorText) {
  struct Case {
    const char* name;
    RawServer::Script script;
    std::string text;  // the whole error text, or its start when `prefix` is set
    bool prefix = false;
    std::string contains{};   // and a part of the HTTP library's own text
    std::int64_t status = 0;  // the APIError's status, 0 when the error is not one
    // The client's time limit: short where the server goes silent, generous elsewhere so that
    // a slow machine moving 50 MB cannot fail a case that should succeed in reading.
    milliseconds limit = std::chrono::seconds(60);
  };
  const std::string big_garbage(k50MB, 'x');
  const Case cases[] = {
      {"closed in the middle of the body",
       Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":"), "read response: ", true,
       "transfer closed"},
      {"closed in the middle of a chunk",
       Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n{\"id\":"),
       "read response: ", true, "transfer closed"},
      // libcurl alone takes this for a whole reply with an empty body.
      {"closed in the middle of the headers", Send("HTTP/1.1 200 OK\r\nContent-Len"),
       "request failed: connection closed before the end of the reply's headers"},
      {"accepts and never answers", [](const RawServer::Conn&, RawServer& s) { s.Hold(); },
       "request failed: ", true, "timed out", 0, milliseconds(300)},
      {"stops in the middle of the body",
       [](const RawServer::Conn& c, RawServer& s) {
         SendAll(c.fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":");
         s.Hold();
       },
       "read response: ", true, "timed out", 0, milliseconds(300)},
      {"502 with an HTML page",
       Send(Reply(502, "text/html", "<html><body><h1>502 Bad Gateway</h1></body></html>")),
       "HTTP 502", false, "", 502},
      {"50 MB that is not JSON", Send(Reply(200, "application/json", big_garbage)),
       "invalid JSON: ", true},
      {"50 MB error page", Send(Reply(503, "text/html", big_garbage)), "HTTP 503", false, "", 503},
      // Inside a string invalid UTF-8 reads as U+FFFD; outside one it is no JSON.
      {"invalid UTF-8 outside a string",
       Send(Reply(200, "application/json", "{\"id\":\"i\xff\xfe\"\xff}")),
       "invalid JSON: unexpected byte 0xff at byte offset 11"},
      {"invalid UTF-8 in an error body",
       Send(Reply(400, "application/json", "{\"message\":\"bad \xc3\x28\"}")),
       "bad \xEF\xBF\xBD( (HTTP 400)", false, "", 400},
      {"truncated JSON", Send(Reply(200, "application/json", R"({"id":"i1","email":"a@)")),
       "invalid JSON: unexpected end of text at byte offset 22"},
      {"a member of the wrong type",
       Send(Reply(200, "application/json", R"({"id":"i1","messageCount":"3"})")),
       "json: cannot unmarshal string into field messageCount of type int64"},
      {"a nested member of the wrong type",
       Send(Reply(200, "application/json", R"({"persona":{"address":{"zip":12345}}})")),
       "json: cannot unmarshal number into field persona.address.zip of type string"},
      {"nested 100,000 levels deep", Send(Reply(200, "application/json", Nested(100000))),
       "invalid JSON: nested too deeply at byte offset 1041"},
      {"nested 100,000 levels deep in an error body",
       Send(Reply(500, "application/json", Nested(100000))), "HTTP 500", false, "", 500},
      {"a redirect loop",
       Send("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n"),
       "request failed: stopped after 10 redirects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.script);
    Client client = Client::New(server.URL(), "kv_secret", {.time_limit = c.limit});
    auto r = client.Get("i1");
    ASSERT_FALSE(r);
    const std::string& text = r.error().text();
    if (c.prefix) {
      EXPECT_TRUE(text.starts_with(c.text)) << text;
      EXPECT_GT(text.size(), c.text.size()) << "the cause is named";
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    const APIError* api = r.error().Find<APIError>();
    EXPECT_EQ(api != nullptr, c.status != 0) << text;
    if (api != nullptr) {
      EXPECT_EQ(api->Status, c.status);
    }
  }
}

TEST(Faults, FiftyMegabytesOfJSONArriveWhole) {
  std::string label(k50MB, 'l');
  RawServer server(Send(Reply(200, "application/json", R"({"id":"i1","label":")" + label + "\"}")));
  Client client = Client::New(server.URL(), "k");
  auto r = client.Get("i1");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->ID, "i1");
  ASSERT_TRUE(r->Label.has_value());
  EXPECT_EQ(r->Label->size(), k50MB);
}

TEST(Faults, RedirectToAnotherHostLeavesTheKeyBehind) {
  // The same server under another host name: it answers as the service does without a key.
  RawServer server([](const RawServer::Conn& c, RawServer&) {
    if (c.request.starts_with("GET /agent/identities/i1 ")) {
      SendAll(c.fd, "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://localhost:" +
                        std::to_string(c.port) +
                        "/elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (c.request.find("\r\nAuthorization:") == std::string::npos) {
      SendAll(c.fd, Reply(401, "application/json",
                          R"({"error":"unauthorized","message":"Missing API key"})"));
    } else {
      SendAll(c.fd, Reply(200, "application/json", R"({"id":"leaked"})"));
    }
  });
  Client client = Client::New(server.URL(), "kv_secret");
  auto r = client.Get("i1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Missing API key (HTTP 401)");
  std::vector<std::string> seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("\r\nAuthorization: Bearer kv_secret\r\n"), std::string::npos) << seen[0];
  EXPECT_TRUE(seen[1].starts_with("GET /elsewhere ")) << seen[1];
  EXPECT_NE(seen[1].find("\r\nHost: localhost:"), std::string::npos) << seen[1];
  EXPECT_EQ(seen[1].find("kv_secret"), std::string::npos) << seen[1];
}

}  // namespace
}  // namespace keld::api
