/*
 * Drives a live Server over loopback sockets and checks status codes, JSON shapes, error codes and
 * long polls. The fixture builds a Service on a fake clock and a seeded random source, then starts
 * a Server on a free port with a thread of its own; requests go through an httplib client, or as
 * raw text where the exact bytes matter. Tests also call the Service directly, to plant mail or to
 * see what a request left behind. Long-poll tests must first see the poll parked and only then
 * deliver, stop or hang up, or they would not exercise the waking. The last two tests cover
 * address parsing and URL building without serving.
 */
#include "sandbox/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <simdjson.h>

#include <thread>

#include "json/reader.h"
#include "sandbox/deliver.h"
#include "sandbox/http/raw_client.h"

namespace keld::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

constexpr const char* kKey = "ksb_test_key_0123456789";
const Time kStart{std::chrono::seconds(1740830400)};  // 2025-03-01T12:00:00Z

// The member names of a JSON object, in order.
Strings Keys(const std::string& body) {
  // The parser owns the memory that the object and its keys point into, so it has to live until
  // the keys are copied out below.
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  // get() returns an error code that is true on failure, for broken JSON as well as for a valid
  // array or string. The body itself then becomes the single element, so a failed ElementsAre
  // prints what the server really sent.
  if (parser.parse(body).get(object)) {
    return {"(not an object: " + body + ")"};
  }
  Strings out;
  for (auto member : object) {
    // Copies the key into a std::string; a view would dangle once the parser is destroyed on
    // return.
    out.emplace_back(member.key);
  }
  return out;
}

using http::Raw;
using http::RawConn;

class ServerTest : public ::testing::Test {
 protected:
  // MakeOptions leaves the port at 0, so each test's server gets a free port and tests running
  // side by side do not collide.
  ServerTest() : service_(MakeConfig(), clock_, random_), server_(service_, MakeOptions()) {}

  static ServerOptions MakeOptions() {
    ServerOptions o;
    o.public_hosts = {"sandbox.local"};
    return o;
  }

  static Config MakeConfig() {
    Config c;
    c.api_key = kKey;
    // The account test reads this number back as the plan's MaxInboxes, so the two have to change
    // together.
    c.plan.max_inboxes = 5;
    return c;
  }

  void SetUp() override {
    // Start binds before it returns, which is why URL() on the next line already holds the real
    // port.
    ASSERT_TRUE(server_.Start().has_value());
    client_ = std::make_unique<httplib::Client>(server_.URL());
    // Longer than the 300 second polls used below, so a slow poll ends by the server's answer and
    // not by the client giving up.
    client_->set_read_timeout(std::chrono::seconds(600));
  }

  // Takes the whole header value, scheme included, so that tests can send a wrong scheme, doubled
  // spaces or a damaged key; the default is the correct one.
  static httplib::Headers Auth(std::string value = std::string("Bearer ") + kKey) {
    return {{"Authorization", std::move(value)}};
  }

  // A request with the key; the method decides whether `body` is sent.
  httplib::Result Call(const std::string& method, const std::string& path,
                       const std::string& body = "") {
    if (method == "GET") {
      return client_->Get(path, Auth());
    }
    if (method == "POST") {
      return client_->Post(path, Auth(), body, "application/json");
    }
    if (method == "PATCH") {
      return client_->Patch(path, Auth(), body, "application/json");
    }
    if (method == "PUT") {
      return client_->Put(path, Auth(), body, "application/json");
    }
    // Whatever is not GET, POST, PATCH or PUT ends up here, so a misspelt method in a test table
    // is sent as a DELETE. Like GET, it drops the body.
    return client_->Delete(path, Auth());
  }

  api::Identity Create(const std::string& body = "{}") {
    auto res = Call("POST", "/api/agent/identities", body);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a failure the caller goes on with an empty Identity, whose ID is empty too.
    EXPECT_TRUE(res && res->status == 201) << (res ? res->body : "no reply");
    return res ? json::Read<api::Identity>(res->body).value_or(api::Identity{}) : api::Identity{};
  }

  // Spins until the service counts at least n waiters, with no time limit of its own: call it only
  // after a request that is bound to park. The count covers the whole service, not one particular
  // poll.
  void AwaitWaiters(int n) {
    while (service_.waiting() < n) {
      std::this_thread::yield();
    }
  }

  // A long poll of `target` from its own client and thread, parked in the service when this
  // returns; Reply() waits for its answer.
  class ParkedPoll {
   public:
    // The thread captures this and writes got_, so the object must stay at one address while the
    // poll runs; Park therefore hands it out in a unique_ptr.
    ParkedPoll(const std::string& url, const std::string& target, httplib::Headers headers)
        : thread_([this, url, target, headers] {
            httplib::Client c(url);
            c.set_read_timeout(std::chrono::seconds(600));
            got_.emplace(c.Get(target, headers));
          }) {}
    // Joins when a test left early, for instance through a failed ASSERT, without calling Reply().
    // Destroying a std::thread that is still joinable would terminate the whole test program.
    ~ParkedPoll() {
      if (thread_.joinable()) {
        thread_.join();
      }
    }
    // Call it once: a second join on the same thread throws. The join also makes the other
    // thread's write to got_ visible here. The reference is valid only as long as the ParkedPoll
    // lives.
    const httplib::Result& Reply() {
      thread_.join();
      return *got_;
    }

   private:
    // Declared before thread_ on purpose: members are built in this order, and the thread starts
    // running in the constructor's initialiser list, so the slot it fills must exist by then.
    std::optional<httplib::Result> got_;
    std::thread thread_;
  };

  std::unique_ptr<ParkedPoll> Park(const std::string& target) {
    auto poll = std::make_unique<ParkedPoll>(server_.URL(), target, Auth());
    // Waiting for a count of one identifies this poll only if no other is parked, so a test can
    // hold one parked poll at a time; a second call would return at once on the first one's count.
    AwaitWaiters(1);
    return poll;
  }

  // The order of these members matters. The service is built from the clock and the random source,
  // and the server from the service, which must outlive it; destruction runs backwards, so the
  // client goes first and the server stops before its service disappears.
  FakeClock clock_{kStart};
  SeededRandom random_{9};
  Service service_;
  Server server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServerTest, APIWithoutTheRightKeyIs401) {
  // One exact body for every path and header below, including paths that have no route. The key is
  // thus checked before routing, and a caller without it cannot learn which paths exist.
  const char* kBody = R"({"error":"unauthorized","message":"invalid API key"})";
  // The empty string means that no Authorization header is sent at all. The near misses are a
  // wrong scheme, a bare key, one character too many, the first character missing, two spaces
  // after the scheme, and a scheme with nothing behind it.
  const Strings headers = {"",
                           "Bearer wrong",
                           std::string("Basic ") + kKey,
                           kKey,
                           std::string("Bearer ") + kKey + "x",
                           std::string("Bearer ") + std::string(kKey).substr(1),
                           std::string("Bearer  ") + kKey,
                           "Bearer "};
  const Strings paths = {"/api/agent/identities", "/api/cli/account", "/api/agent/identities/x",
                         "/api/no/such/thing", "/api"};
  for (const std::string& path : paths) {
    for (const std::string& h : headers) {
      SCOPED_TRACE(path + " with \"" + h + "\"");
      auto res = h.empty() ? client_->Get(path) : client_->Get(path, Auth(h));
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401);
      EXPECT_EQ(res->body, kBody);
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    }
  }
  auto post = client_->Post("/api/agent/identities", "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 401);
  // Looks past the 401 into the service: the refused POST must not have created an identity.
  EXPECT_TRUE(service_.List().empty());
  // The scheme's letter case does not matter.
  auto lower = client_->Get("/api/cli/account", Auth(std::string("bearer ") + kKey));
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->status, 200);
}

TEST_F(ServerTest, BadRequestsAre400WithCodeAndMessage) {
  // Gives the PATCH, wait and verify rows an existing identity, so that they fail on their input
  // and not with a 404. It is also the one identity counted at the end.
  api::Identity id = Create();
  const std::string base = "/api/agent/identities/" + id.ID;
  struct Case {
    std::string method, path, body, code, message_part;
  };
  // Query values are percent-encoded: code%3A%20(%5Cd%7B6%7D decodes to "code: (\d{6}", which
  // lacks its closing parenthesis, and %5B is a lone "[". The timeout of twenty nines does not fit
  // in 64 bits and must be refused, not wrapped round. The byte \xff makes a label that is not
  // valid UTF-8, which counts as broken JSON. Syntax errors give invalid_json, while well-formed
  // JSON of the wrong type gives invalid_request.
  const Case cases[] = {
      {"POST", "/api/agent/identities", "{", "invalid_json", "invalid JSON"},
      {"POST", "/api/agent/identities", "{\"ttlMinutes\":60,}", "invalid_json", "invalid JSON"},
      {"POST", "/api/agent/identities", "[1,2]", "invalid_request", "JSON object"},
      {"POST", "/api/agent/identities", "\"hi\"", "invalid_request", "JSON object"},
      {"POST", "/api/agent/identities", R"({"ttlMinutes":"60"})", "invalid_request", "ttlMinutes"},
      {"POST", "/api/agent/identities", R"({"ttlMinutes":1.5})", "invalid_request", "ttlMinutes"},
      {"POST", "/api/agent/identities", R"({"persona":"yes"})", "invalid_request", "persona"},
      {"POST", "/api/agent/identities", R"({"passwordLength":4})", "invalid_password_length",
       "between 8 and 128"},
      {"POST", "/api/agent/identities", std::string("{\"label\":\"\xff\"}"), "invalid_json",
       "invalid JSON"},
      {"PATCH", base, R"({"label":5})", "invalid_request", "label"},
      {"PATCH", base, "{}", "invalid_request", "nothing to change"},
      {"PATCH", base, R"({"ttlMinutes":-1})", "invalid_ttl", "ttlMinutes"},
      {"GET", base + "/wait?timeout=abc", "", "invalid_timeout", "whole number"},
      {"GET", base + "/wait?timeout=-1", "", "invalid_timeout", "whole number"},
      {"GET", base + "/wait?timeout=1.5", "", "invalid_timeout", "whole number"},
      {"GET", base + "/verify?timeout=99999999999999999999", "", "invalid_timeout", "whole number"},
      {"GET", base + "/verify?pattern=code%3A%20(%5Cd%7B6%7D", "", "invalid_pattern",
       "missing closing parenthesis"},
      {"GET", base + "/verify?timeout=30&pattern=%5B", "", "invalid_pattern", "invalid pattern"},
      {"POST", "/sandbox/deliver", R"({"to":["a"]})", "invalid_request", "to"},
      {"POST", "/sandbox/deliver", "nul", "invalid_json", "invalid JSON"},
      {"POST", "/sandbox/deliver", R"({"subject":"no recipient"})", "invalid_request", "\"to\""},
      {"POST", "/api/cli/token", R"({"device_code":7})", "invalid_request", "device_code"},
      {"POST", "/api/cli/token", "{}", "invalid_request", "device_code is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    auto res = Call(c.method, c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // Exactly these two members in this order; an additional one fails the test as well.
    EXPECT_THAT(Keys(res->body), ElementsAre("error", "message"));
    auto body = json::Read<api::ErrorBody>(res->body);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->Error, c.code);
    EXPECT_THAT(body->Message, HasSubstr(c.message_part));
  }
  EXPECT_EQ(service_.List().size(), 1u);  // nothing half-created
}

TEST_F(ServerTest, UnknownIDsAndPathsAre404) {
  api::Identity id = Create();
  const std::string base = "/api/agent/identities/";
  struct Case {
    std::string method, path, body;
  };
  // Two rows use the real ID, so there the message or the sub-path is what is missing, not the
  // identity. The trailing slash and the double slash show that paths are matched as written,
  // without being tidied first. Mail to an address nobody holds is a 404 too.
  const Case cases[] = {
      {"GET", base + "nope", ""},
      {"DELETE", base + "nope", ""},
      {"PATCH", base + "nope", R"({"label":"x"})"},
      {"GET", base + "nope/messages", ""},
      {"GET", base + "nope/messages/msg_x", ""},
      {"GET", base + id.ID + "/messages/msg_nope", ""},
      {"GET", base + "nope/wait?timeout=1", ""},
      {"GET", base + "nope/verify", ""},
      {"GET", base, ""},  // trailing slash
      {"GET", base + id.ID + "/unknown", ""},
      {"GET", "/api/agent", ""},
      {"GET", "/api//agent/identities", ""},
      {"GET", "/nope", ""},
      {"POST", "/api/v2/identities", "{}"},
      {"POST", "/sandbox/deliver", R"({"to":"nobody@keld-sandbox.test","text":"hi"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = Call(c.method, c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    auto body = json::Read<api::ErrorBody>(res->body);
    ASSERT_TRUE(body.has_value()) << res->body;
    EXPECT_EQ(body->Error, "not_found");
    EXPECT_FALSE(body->Message.empty());
  }
}

TEST_F(ServerTest, WrongMethodIs405) {
  struct Case {
    std::string method, path, allow;
  };
  // The Allow value is compared as text, so the order of the methods counts. Identity x does not
  // exist, yet POST to it expects 405 and not 404: the method is judged before the identity is
  // looked up.
  const Case cases[] = {
      {"PUT", "/api/agent/identities", "GET, POST"},
      {"POST", "/api/agent/identities/x", "GET, DELETE, PATCH"},
      {"POST", "/api/cli/account", "GET"},
      {"GET", "/api/cli/token", "POST"},
      {"GET", "/api/cli/device", "POST"},
      {"GET", "/sandbox/deliver", "POST"},
      {"PUT", "/device", "GET, POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = Call(c.method, c.path, "{}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405);
    EXPECT_EQ(res->get_header_value("Allow"), c.allow);
    EXPECT_EQ(json::Read<api::ErrorBody>(res->body)->Error, "method_not_allowed");
  }
}

TEST_F(ServerTest, HugeBodiesAre413) {
  // Two MiB, which has to stay above the body cap in the default http::Limits for this test to
  // mean anything.
  std::string huge(2 * 1024 * 1024, 'a');
  for (const char* path : {"/api/agent/identities", "/sandbox/deliver"}) {
    SCOPED_TRACE(path);
    auto res = Call("POST", path, "{\"label\":\"" + huge + "\"}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    auto body = json::Read<api::ErrorBody>(res->body);
    ASSERT_TRUE(body.has_value()) << res->body;
    EXPECT_EQ(body->Error, "payload_too_large");
  }
  // Without a length up front: the cap applies to a chunked body as it streams in.
  std::string chunked =
      "POST /sandbox/deliver HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  // A chunk starts with its length in hexadecimal: 2 * 1024 * 1024 is 2097152, written as 200000.
  std::snprintf(size, sizeof size, "%zx\r\n", huge.size());
  // After the data come the line end that closes the chunk, a chunk of length zero that ends the
  // body, and an empty line for the absent trailers.
  chunked += size + huge + "\r\n0\r\n\r\n";
  // The request names the host x, which the server does not answer to, but 413 is expected and not
  // 421: the size cap cuts in while the body is read, before the host is judged.
  std::string reply = Raw(server_.port(), chunked);
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 413"));
  EXPECT_THAT(reply, HasSubstr(R"({"error":"payload_too_large")"));
  EXPECT_TRUE(service_.List().empty());
  auto after = Call("GET", "/api/cli/account");  // the server lives on
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(ServerTest, MalformedHTTPGetsAJSONError) {
  // Not even a request line can be read from this, so no route is ever chosen; the error must
  // still have the JSON form that clients parse.
  std::string reply = Raw(server_.port(), "GARBAGE\r\n\r\n");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(reply, HasSubstr(R"({"error":"bad_request")"));
}

TEST_F(ServerTest, ReplyShapesFollowTheRecords) {
  auto created = Call("POST", "/api/agent/identities",
                      R"({"prefix":"shape","label":"l","persona":true,"country":"US"})");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  EXPECT_THAT(Keys(created->body), ElementsAre("id", "email", "password", "inboxId", "expiresAt",
                                               "ttlMinutes", "label", "createdAt", "persona"));
  api::Identity id = json::Read<api::Identity>(created->body).value();
  // Only the part before the @ is under test; the domain is copied from the reply. Were the @
  // missing, find() would give npos, npos + 1 wraps to 0, and the comparison with "shape@" plus
  // the whole string would fail as it should.
  EXPECT_EQ(id.Email, "shape@" + id.Email.substr(id.Email.find('@') + 1));
  EXPECT_TRUE(id.Password.has_value());
  // Keys() lists top-level members only, so the nested persona object is opened by hand. This
  // parser must outlive root and persona, which point into it.
  simdjson::dom::parser parser;
  simdjson::dom::element root = parser.parse(created->body).value();
  simdjson::dom::object persona = root["persona"].get_object().value();
  Strings persona_keys;
  for (auto m : persona) {
    persona_keys.emplace_back(m.key);
  }
  EXPECT_THAT(persona_keys, ElementsAre("firstName", "lastName", "fullName", "gender", "country",
                                        "username", "dateOfBirth", "address", "phone"));

  const std::string base = "/api/agent/identities/" + id.ID;
  auto delivered = client_->Post(
      "/sandbox/deliver",
      R"({"to":"shape@)" + id.Email.substr(id.Email.find('@') + 1) +
          R"(","from":"a@b.example","fromName":"A","subject":"Your code","text":"Your code is 482913","html":"<p>x</p>"})",
      "application/json");
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->status, 201);
  EXPECT_THAT(Keys(delivered->body),
              ElementsAre("id", "from", "fromName", "subject", "snippet", "receivedAt"));
  std::string message_id = json::Read<api::Message>(delivered->body)->ID;

  struct Case {
    std::string method, path, body;
    int status;
    Strings keys;
  };
  // The rows run in order against one identity. The mail delivered above lets wait and verify
  // answer without parking, and DELETE has to stay last because the other rows need the identity.
  const Case cases[] = {
      {"GET", "/api/agent/identities", "", 200, {"identities"}},
      {"GET",
       base,
       "",
       200,
       {"id", "email", "password", "inboxId", "expiresAt", "ttlMinutes", "label", "createdAt",
        "persona", "messageCount"}},
      {"GET", base + "/messages", "", 200, {"messages"}},
      {"GET",
       base + "/messages/" + message_id,
       "",
       200,
       {"id", "from", "fromName", "subject", "snippet", "receivedAt", "bodyText", "bodyHtml"}},
      {"GET", base + "/wait?timeout=1", "", 200, {"timedOut", "message"}},
      {"GET",
       base + "/verify",
       "",
       200,
       {"found", "type", "value", "confidence", "source", "rawMatches"}},
      {"GET", "/api/cli/account", "", 200, {"user", "apiKeys", "rateLimit", "agents", "plan"}},
      {"PATCH",
       base,
       R"({"ttlMinutes":30,"label":"new"})",
       200,
       {"id", "expiresAt", "ttlMinutes", "label"}},
      {"DELETE", base, "", 200, {"id", "deleted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = Call(c.method, c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // Compares whole vectors, so the order of the members is part of the contract, not just their
    // presence.
    EXPECT_EQ(Keys(res->body), c.keys) << res->body;
  }
}

TEST_F(ServerTest, RepliesReadBackIntoTheRecords) {
  api::Identity id = Create(R"({"ttlMinutes":15})");
  const std::string base = "/api/agent/identities/" + id.ID;
  Delivery d;
  d.To = id.Email;
  d.Subject = "Confirm";
  d.Text = "Open https://app.example/confirm/abc to finish.";
  // Puts the mail straight into the service, so this test depends on the reading routes alone.
  ASSERT_TRUE(service_.Deliver(d).has_value());

  auto detail = json::Read<api::IdentityDetail>(Call("GET", base)->body);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->MessageCount, 1);
  // The password is handed out when the identity is created; reading the identity later must not
  // reveal it again.
  EXPECT_FALSE(detail->Password.has_value());
  EXPECT_EQ(detail->TTL, 15);

  auto list = json::Read<api::IdentityList>(Call("GET", "/api/agent/identities")->body);
  ASSERT_TRUE(list.has_value() && list->Identities.has_value());
  ASSERT_EQ(list->Identities->size(), 1u);
  EXPECT_EQ(list->Identities->front().ID, id.ID);

  auto verify = json::Read<api::VerificationResult>(Call("GET", base + "/verify")->body);
  ASSERT_TRUE(verify.has_value());
  EXPECT_TRUE(verify->Found);
  EXPECT_EQ(verify->Type, "link");
  EXPECT_EQ(verify->Value, "https://app.example/confirm/abc");
  EXPECT_DOUBLE_EQ(verify->Confidence, 0.9);
  EXPECT_EQ(verify->Source->Subject, "Confirm");

  // The mail is already there, so this returns without using up its 5 seconds. It also shows that
  // the verify call before it did not consume the message.
  auto wait = json::Read<api::WaitResult>(Call("GET", base + "/wait?timeout=5")->body);
  ASSERT_TRUE(wait.has_value());
  EXPECT_FALSE(wait->TimedOut);
  EXPECT_EQ(wait->Message->Subject, "Confirm");

  auto account = json::Read<api::AccountResponse>(Call("GET", "/api/cli/account")->body);
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->Agents.Active, 1);
  EXPECT_EQ(account->Plan.MaxInboxes, 5);
}

TEST_F(ServerTest, RequestsWithoutContentLengthHaveAnEmptyBody) {
  // keld sends its device request and deletions as a bare POST or DELETE: no body, no length.
  api::Identity id = Create();
  // Raw text is used because a client library may add a Content-Length by itself. The server must
  // not wait for a body that was never announced.
  std::string deleted =
      Raw(server_.port(), "DELETE /api/agent/identities/" + id.ID +
                              " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + kKey +
                              "\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(deleted, StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(service_.List().empty());

  std::string device = Raw(server_.port(),
                           "POST /api/cli/device HTTP/1.1\r\nHost: sandbox.local:4242\r\n"
                           "Connection: close\r\n\r\n");
  EXPECT_THAT(device, StartsWith("HTTP/1.1 200"));
  // The URL is built from the request's Host header, not from the listening address: port 4242
  // comes back although the server listens elsewhere. That keeps the link usable for a client that
  // reaches the sandbox under another name.
  EXPECT_THAT(device, HasSubstr(R"("verification_url":"http://sandbox.local:4242/device")"));
}

TEST_F(ServerTest, DeviceLoginThroughTheApprovalPage) {
  auto started = client_->Post("/api/cli/device");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200);
  EXPECT_THAT(Keys(started->body), ElementsAre("device_code", "user_code", "verification_url",
                                               "expires_in", "interval"));
  auto dc = json::Read<api::DeviceAuthorization>(started->body).value();
  EXPECT_EQ(dc.VerificationURL, server_.URL() + "/device");

  // The same body is sent before, during and after approval, so the changing answers come from the
  // state of the device code and not from the request.
  const std::string token_body = R"({"device_code":")" + dc.DeviceCode + "\"}";
  auto pending = client_->Post("/api/cli/token", token_body, "application/json");
  ASSERT_TRUE(pending);
  // Pending is reported as an error status, as in the OAuth device flow; a polling client has to
  // look at the error code to tell "ask again" from a real failure.
  EXPECT_EQ(pending->status, 400);
  EXPECT_EQ(json::Read<api::ErrorBody>(pending->body)->Error, "authorization_pending");

  // Has the shape of a code but was not issued by this service, which gives 404; an expired code
  // gives 410 instead.
  auto unknown = client_->Get("/device?code=ZZZZ-ZZZZ");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_THAT(unknown->body, HasSubstr("Unknown code"));

  auto form = client_->Get("/device");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 200);
  EXPECT_THAT(form->body, HasSubstr("<form"));

  // What keld opens in the browser: verification_url + "?code=" + user_code. Opening it shows
  // the code and its button; however often it is fetched, nothing is approved.
  for (int i = 0; i < 2; ++i) {
    auto page = client_->Get("/device?code=" + dc.UserCode);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->get_header_value("Content-Type"), StartsWith("text/html"));
    EXPECT_THAT(page->body, HasSubstr("<code id=\"code\">" + dc.UserCode + "</code>"));
    EXPECT_THAT(page->body, HasSubstr("<form method=\"post\" action=\"/device\">"));
    EXPECT_THAT(page->body, HasSubstr(">Approve</button>"));
    auto still = client_->Post("/api/cli/token", token_body, "application/json");
    ASSERT_TRUE(still);
    EXPECT_EQ(json::Read<api::ErrorBody>(still->body)->Error, "authorization_pending");
  }

  // A form posted from another site's page approves nothing.
  auto foreign = client_->Post("/device", {{"Origin", "http://evil.example"}},
                               "code=" + dc.UserCode, "application/x-www-form-urlencoded");
  ASSERT_TRUE(foreign);
  // The approval further down uses the same code and succeeds, so a refused post must leave the
  // code pending and not use it up.
  EXPECT_EQ(foreign->status, 403);

  // The button posts the code back, as the browser sends a form.
  auto page = client_->Post("/device", {{"Origin", server_.URL()}}, "code=" + dc.UserCode,
                            "application/x-www-form-urlencoded");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("Device approved"));
  EXPECT_THAT(page->body, HasSubstr(dc.UserCode));

  auto approved = client_->Post("/api/cli/token", token_body, "application/json");
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 200);
  // The token handed out is the configured API key itself, the one that bearer checks accept.
  EXPECT_EQ(approved->body, std::string(R"({"api_key":")") + kKey + "\"}");
}

TEST_F(ServerTest, TokenAcceptsAFormBodyAndExpires) {
  // Starts the login in the service directly, since only the token route and the expiry are under
  // test here.
  api::DeviceAuthorization dc = service_.StartDevice("u");
  auto form = client_->Post("/api/cli/token", "device_code=" + dc.DeviceCode,
                            "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(json::Read<api::ErrorBody>(form->body)->Error, "authorization_pending");

  // Moves the fake clock, so ten minutes pass without waiting. At exactly 600 seconds the code
  // must already count as expired.
  clock_.Advance(std::chrono::seconds(600));
  auto expired = client_->Post("/api/cli/token", R"({"device_code":")" + dc.DeviceCode + "\"}",
                               "application/json");
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 400);
  EXPECT_EQ(json::Read<api::ErrorBody>(expired->body)->Error, "expired_token");

  auto page = client_->Get("/device?code=" + dc.UserCode);
  ASSERT_TRUE(page);
  // Gone, not 404: an expired code is still recognised, so the page can say that it ran out and
  // not that it is unknown.
  EXPECT_EQ(page->status, 410);
  EXPECT_THAT(page->body, HasSubstr("Code expired"));
}

TEST_F(ServerTest, UnknownHostsAre421) {
  // A page on another site that rebinds its name to 127.0.0.1 sends its own name as Host.
  struct Case {
    std::string host;
    int status;
  };
  const std::string port = std::to_string(server_.port());
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},
      {"127.9.8.7", 200},
      {"localhost:" + port, 200},
      {"LocalHost", 200},
      {"[::1]:" + port, 200},
      {"sandbox.local:4242", 200},  // named with --public-host
      {"evil.example:" + port, 421},
      {"127.0.0.1.evil.example", 421},
      {"localhost.evil.example", 421},
      {"127.0.0.256", 421},
      {"128.0.0.1", 421},
      {"sandbox.local.evil.example", 421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // These routes take no key, so the Host check is what keeps a rebound page away from them.
    for (const char* target : {"/api/cli/device", "/device?code=ABCD-EFGH", "/sandbox/deliver"}) {
      std::string method = std::string(target) == "/device?code=ABCD-EFGH" ? "GET" : "POST";
      std::string reply =
          Raw(server_.port(), method + " " + target + " HTTP/1.1\r\nHost: " + c.host +
                                  "\r\nConnection: close\r\n\r\n");
      if (c.status == 421) {
        EXPECT_THAT(reply, StartsWith("HTTP/1.1 421 Misdirected Request\r\n")) << target;
        EXPECT_THAT(reply, HasSubstr(R"({"error":"misdirected_request")")) << target;
      } else {
        // The 200 in the table only marks a host as accepted. The requests carry no useful body or
        // code and may fail for other reasons, so the test asks for anything but 421.
        EXPECT_THAT(reply, Not(StartsWith("HTTP/1.1 421"))) << target;
      }
    }
  }
}

TEST_F(ServerTest, ApprovalPageEscapesWhatItShows) {
  // The query decodes to <script>. The code is unknown, but the page repeats it, so it must appear
  // as text and not as markup.
  auto page = client_->Get("/device?code=%3Cscript%3E");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
  EXPECT_THAT(page->body, HasSubstr("&lt;script&gt;"));
}

TEST_F(ServerTest, LongPollWakesOnMailSentFromOutside) {
  api::Identity id = Create();
  // Park returns only once the service counts the waiter, so the mail sent below has to wake a
  // poll that is really waiting and is not simply found on arrival.
  auto poll = Park("/api/agent/identities/" + id.ID + "/wait?timeout=300");
  Delivery mail;
  mail.To = id.Email;
  mail.Subject = "Hello";
  mail.Text = "Your code is 123456";
  auto sent = SendMail(server_.APIURL(), mail);  // the base URL keld uses works too
  ASSERT_TRUE(sent.has_value()) << sent.error().text();
  const httplib::Result& got = poll->Reply();
  ASSERT_TRUE(got);
  auto wait = json::Read<api::WaitResult>(got->body);
  ASSERT_TRUE(wait.has_value());
  EXPECT_FALSE(wait->TimedOut);
  // The poll must return the very message that the delivery reported, matched by ID.
  EXPECT_EQ(wait->Message->ID, sent->ID);
}

TEST_F(ServerTest, VerifyLongPollWakesOnMail) {
  api::Identity id = Create();
  // The pattern decodes to "ticket (\d+)". From "Your ticket 7781 is open" the value is the
  // group's 7781, not the whole match "ticket 7781", and a pattern given by the caller makes the
  // type "custom".
  auto poll =
      Park("/api/agent/identities/" + id.ID + "/verify?pattern=ticket%20(%5Cd%2B)&timeout=300");
  Delivery mail;
  mail.To = id.Email;
  mail.Text = "Your ticket 7781 is open";
  ASSERT_TRUE(SendMail(server_.URL(), mail).has_value());
  const httplib::Result& got = poll->Reply();
  ASSERT_TRUE(got);
  auto r = json::Read<api::VerificationResult>(got->body);
  ASSERT_TRUE(r.has_value()) << got->body;
  EXPECT_EQ(r->Value, "7781");
  EXPECT_EQ(r->Type, "custom");
}

TEST_F(ServerTest, ALongPollEndsOnTimeOutOrWithItsClient) {
  api::Identity id = Create();
  const std::string wait = "GET /api/agent/identities/" + id.ID + "/wait?timeout=";
  const std::string head =
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kKey) + "\r\n\r\n";
  // Its time runs out: the answer says so, and the connection serves on.
  RawConn conn(server_.port());
  // The head carries no Connection: close, and HTTP/1.1 keeps connections open by default, so the
  // same socket can take the next request after the timeout.
  conn.Send(wait + "1" + head);
  EXPECT_THAT(conn.Reply(), HasSubstr(R"({"timedOut":true,"message":null})"));
  EXPECT_EQ(service_.waiting(), 0);
  conn.Send("GET /api/cli/account" + head);
  EXPECT_THAT(conn.Reply(), StartsWith("HTTP/1.1 200 OK"));

  // Its client goes away: the waiter goes too, and a later mail is kept for the next wait.
  {
    RawConn gone(server_.port());
    gone.Send(wait + "300" + head);
    // Wait for the poll to park before the block ends and closes the socket; otherwise the client
    // might be gone before the server had a waiter to remove.
    AwaitWaiters(1);
  }
  // The server notices the hang-up on its own thread, some time later. Delivering before the count
  // is back to zero could hand the mail to the dead poll, and the test would be a race.
  while (service_.waiting() > 0) {
    std::this_thread::yield();
  }
  Delivery mail;
  mail.To = id.Email;
  mail.Subject = "kept";
  ASSERT_TRUE(service_.Deliver(mail).has_value());
  conn.Send(wait + "1" + head);
  EXPECT_THAT(conn.Reply(), HasSubstr(R"("subject":"kept")"));
}

TEST_F(ServerTest, AnEscapedSlashStaysInsideItsID) {
  api::Identity id = Create();
  // The path is split at its slashes before %2F is decoded, so the ID becomes the real ID plus
  // "/messages" and is not found. Decoding first would turn this into the messages route and
  // answer 200. The request also has no Host header, and that alone does not bring a 421.
  std::string reply =
      Raw(server_.port(), "GET /api/agent/identities/" + id.ID +
                              "%2Fmessages HTTP/1.1\r\nAuthorization: Bearer " + kKey + "\r\n\r\n");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_THAT(reply, HasSubstr("identity \\\"" + id.ID + "/messages\\\" not found"));
}

TEST_F(ServerTest, StoppingEndsLongPolls) {
  api::Identity id = Create();
  auto poll = Park("/api/agent/identities/" + id.ID + "/wait?timeout=300");
  server_.Stop();
  const httplib::Result& got = poll->Reply();
  ASSERT_TRUE(got);
  // A poll cut short by Stop gets the same complete answer as one that timed out, so clients need
  // no special case for a server that shuts down.
  EXPECT_EQ(got->body, R"({"timedOut":true,"message":null})");
  server_.Stop();  // again: nothing happens
}

TEST_F(ServerTest, SendMailReportsRefusalsAndUnreachableServers) {
  Delivery mail;
  mail.To = "nobody@keld-sandbox.test";
  auto refused = SendMail(server_.URL(), mail);
  ASSERT_FALSE(refused.has_value());
  // The text joins the message from the server's JSON error with the HTTP status.
  EXPECT_EQ(refused.error().text(),
            "no identity has the address \"nobody@keld-sandbox.test\" (HTTP 404)");

  // Read the port while the server still runs; after Stop nothing listens on it, which gives an
  // address that refuses connections.
  int port = server_.port();
  server_.Stop();
  auto unreachable = SendMail("http://127.0.0.1:" + std::to_string(port), mail);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().text(),
            "request failed: cannot connect to http://127.0.0.1:" + std::to_string(port));
}

TEST(ParseListen, HostAndPort) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    int port;
  };
  for (const Case& c :
       {Case{"127.0.0.1:0", true, "127.0.0.1", 0}, Case{"0.0.0.0:8080", true, "0.0.0.0", 8080},
        Case{"[::1]:9000", true, "::1", 9000}, Case{":7878", true, "127.0.0.1", 7878},
        Case{"localhost", false, "", 0}, Case{"host:65536", false, "", 0},
        Case{"host:", false, "", 0}, Case{"host:12x", false, "", 0},
        Case{"host:-1", false, "", 0}}) {
    SCOPED_TRACE(c.in);
    auto r = ParseListen(c.in);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
    }
  }
}

TEST(ServerURL, WildcardAddressesBecomeLoopback) {
  FakeClock clock(kStart);
  SeededRandom random(1);
  Service service(Config{}, clock, random);
  ServerOptions options;
  options.host = "0.0.0.0";
  Server server(service, options);
  ASSERT_TRUE(server.Bind().has_value());
  EXPECT_EQ(server.URL(), "http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.APIURL(), server.URL() + "/api");
}

}  // namespace
}  // namespace keld::sandbox
