// Faults of the network and of the service, seen through the whole program: each command ends
// with its error line on standard error and exit status 1, never a crash or a hang.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "e2e/harness.h"

namespace keld::e2e {
namespace {

using testing::CannedServer;

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

Handler Body(int status, std::string body, std::string type = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type);
  };
}

std::string Nested(std::size_t depth) {
  return R"({"id":"i1","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(Faults, EveryFaultEndsInItsErrorAndStatus1) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Handler handler;          // how the fake service answers every request
    std::string canned = "";  // or these bytes from a raw socket instead
    std::string err;          // the whole of standard error
  };
  const Case cases[] = {
      {"closed in the middle of the reply",
       {"get", "i1"},
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content_provider(100, "application/json",
                                  [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write("{\"id\":", 6);
                                    return false;  // hang up with 94 bytes still owed
                                  });
       },
       "",
       "✗ get identity: read response: transfer closed with 94 bytes remaining to read\n"},
      // Before the fix libcurl took this for an empty reply and keld said the identity was gone.
      {"closed in the middle of the headers",
       {"delete", "i1"},
       nullptr,
       "HTTP/1.1 200 OK\r\nContent-Len",
       "✗ delete identity: request failed: connection closed before the end of the reply's "
       "headers\n"},
      {"502 with an HTML page",
       {"get", "i1"},
       Body(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"),
       "",
       "✗ get identity: HTTP 502\n"},
      {"a reply of 50 MB",
       {"list"},
       Body(200, std::string(50'000'000, 'x')),
       "",
       "✗ list identities: invalid JSON: unexpected character 'x' at byte offset 0\n"},
      // Inside a string invalid UTF-8 reads as U+FFFD; outside one it is no JSON.
      {"invalid UTF-8 outside a string",
       {"messages", "i1"},
       Body(200, "{\"messages\":[{\"id\":\"m1\",\"subject\":\"caf\xe9\"}]\xe9}"),
       "",
       "✗ list messages: invalid JSON: unexpected byte 0xe9 at byte offset 42\n"},
      {"truncated JSON",
       {"--json", "account"},
       Body(200, R"({"user":{"email":"me@x.io","tier":"pr)"),
       "",
       "✗ fetch account: invalid JSON: unexpected end of text at byte offset 37\n"},
      {"a member of the wrong type",
       {"get", "i1"},
       Body(200, R"({"id":"i1","messageCount":"3"})"),
       "",
       "✗ get identity: json: cannot unmarshal string into field messageCount of type int64\n"},
      {"a list of the wrong type",
       {"list"},
       Body(200, R"({"identities":{"id":"i1"}})"),
       "",
       "✗ list identities: json: cannot unmarshal object into field identities of type array\n"},
      {"nested 100,000 levels deep",
       {"get", "i1"},
       Body(200, Nested(100000)),
       "",
       "✗ get identity: invalid JSON: nested too deeply at byte offset 1041\n"},
      {"a header of 200 KB",
       {"get", "i1"},
       nullptr,
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200'000, 'h') + "\r\nContent-Length: 2\r\n\r\n{}",
       "✗ get identity: request failed: reply headers too large\n"},
      {"a redirect loop",
       {"get", "i1"},
       [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.path, 302); },
       "",
       "✗ get identity: request failed: stopped after 10 redirects\n"},
  };
  TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer svc;
    std::unique_ptr<CannedServer> canned;
    std::string url;
    if (c.handler) {
      svc.On("GET", ".*", c.handler);
      svc.On("DELETE", ".*", c.handler);
      url = svc.APIURL();
    } else {
      canned = std::make_unique<CannedServer>(c.canned);
      url = canned->URL() + "/api";
    }
    RunResult r =
        RunKeld(c.args, home.path(), {{"KORVANE_API_URL", url}, {"KORVANE_API_KEY", "kv_test"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Faults, RedirectToAnotherHostDropsTheKey) {
  LoopbackServer svc;
  // The same server under another name: it answers as the service does to a request without a
  // key, and would give itself away if the key came along.
  std::string other = svc.URL("/elsewhere");
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  svc.On(
      "GET", "/api/agent/identities/i1",
      [other](const httplib::Request&, httplib::Response& res) { res.set_redirect(other, 307); });
  svc.On("GET", "/elsewhere", [](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Authorization")) {
      res.set_content(R"({"id":"leaked"})", "application/json");
    } else {
      res.status = 401;
      res.set_content(R"({"error":"unauthorized","message":"Missing API key"})",
                      "application/json");
    }
  });
  TempHome home;
  RunResult r = RunKeld({"get", "i1"}, home.path(),
                        {{"KORVANE_API_URL", svc.APIURL()}, {"KORVANE_API_KEY", "kv_test"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "✗ get identity: Missing API key (HTTP 401)\n");
  EXPECT_EQ(r.out, "");
  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer kv_test");
  EXPECT_EQ(seen[1].path, "/elsewhere");
  EXPECT_EQ(seen[1].Header("Host").rfind("localhost:", 0), 0u) << seen[1].Header("Host");
  EXPECT_FALSE(seen[1].HasHeader("Authorization"));
}

}  // namespace
}  // namespace keld::e2e
