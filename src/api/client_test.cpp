/*
 * Checks the client end to end against HTTP servers on the loopback interface, from the text of a
 * request to the record or error that comes back; two pure functions are tested first. Tests on
 * the ClientTest fixture set the server's answer with Reply or SetHandler, call a client, then
 * look at the result and often at what the server recorded. The list tests generate long replies
 * with IdentitiesText and record the callbacks through ListEachOf, which keeps both events and
 * items. The last tests bring their own servers or listeners, because they need slow answers,
 * echoed IDs or no answer.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/loopback_server.h"

namespace keld::api {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ClosedPort;
using testing::LoopbackServer;
using testing::SeenRequest;
using testing::SilentListener;

// Comparing printed text checks a whole record in one step, and it tells an absent list, printed
// as null, from an empty one, printed as [].
std::string Compact(const auto& v) { return json::Write(v, json::Layout::kCompact); }

// Reduces any operation's result to its error text, or "" on success.
template <class R>
std::string ErrorText(const R& r) {
  // The test looks at the Result itself, so a list operation that succeeds with an absent list
  // gives "" as well.
  return r ? "" : r.error().text();
}

TEST(EncodeQuery, StandardFormEncoding) {
  struct Case {
    Query query;
    std::string want;
  };
  // The last case shows three rules at once: B sorts before "a b" because capitals have lower byte
  // values, an empty value still gives "B=", and a name with two values appears twice.
  const Case cases[] = {
      {{}, ""},
      {{{"timeout", {"30"}}, {"pattern", {"x"}}}, "pattern=x&timeout=30"},
      {{{"pattern", {R"(code:\d*(x){y})"}}}, "pattern=code%3A%5Cd%2A%28x%29%7By%7D"},
      {{{"q", {"a b+c&d=e/f?g#h%"}}}, "q=a+b%2Bc%26d%3De%2Ff%3Fg%23h%25"},
      {{{"q", {"AZaz09-_.~"}}}, "q=AZaz09-_.~"},
      {{{"q", {"é"}}}, "q=%C3%A9"},
      {{{"a b", {"1", "2"}}, {"B", {""}}}, "B=&a+b=1&a+b=2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeQuery(c.query), c.want) << c.want;
  }
}

TEST(LongPollLimit, LargerOfBaseAndTimeoutPlusGrace) {
  struct Case {
    milliseconds base;
    std::int64_t timeout;
    milliseconds want;
  };
  // The crossover is at 120 seconds: 120 + 30 equals the base of 150, so 121 is the first timeout
  // that lengthens the limit. With a base of 200 ms, a single second already gives 31 s.
  const Case cases[] = {
      {kDefaultTimeLimit, 0, seconds(150)},      {kDefaultTimeLimit, -5, seconds(150)},
      {kDefaultTimeLimit, 30, seconds(150)},     {kDefaultTimeLimit, 120, seconds(150)},
      {kDefaultTimeLimit, 121, seconds(151)},    {kDefaultTimeLimit, 200, seconds(230)},
      {milliseconds(200), 0, milliseconds(200)}, {milliseconds(200), 1, seconds(31)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LongPollLimit(c.base, c.timeout), c.want) << c.base.count() << " " << c.timeout;
  }
  // Absurd timeouts saturate instead of overflowing.
  for (std::int64_t huge : {std::int64_t{99999999999}, std::numeric_limits<std::int64_t>::max()}) {
    // Both values are cut to 315,360,000 seconds before the grace is added, so the limit is
    // 315,360,030 seconds. That is about 3.2e17 nanoseconds, well inside an int64.
    milliseconds limit = LongPollLimit(kDefaultTimeLimit, huge);
    EXPECT_GE(limit, seconds(std::int64_t{10} * 365 * 24 * 3600));
    // It must still make a deadline on the steady clock without overflowing.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    // A sum that had wrapped around would land in the past.
    EXPECT_GT(deadline, std::chrono::steady_clock::now());
  }
}

// Each test gets its own fixture object, and so a fresh server whose request count starts at zero.
// The answer {} is enough for tests that look only at the request, because the records decode from
// an empty object.
class ClientTest : public ::testing::Test {
 protected:
  // Declared before client_ because members are built in this order and the client needs the
  // server's URL.
  LoopbackServer server_{LoopbackServer::Answer(200, "{}")};
  Client client_ = Client::New(server_.URL(), "key-123");
};

TEST_F(ClientTest, EveryOperationSendsItsRequest) {
  // The call member hides the differing result types behind an error text, so one loop can drive
  // all operations.
  struct Case {
    const char* name;
    std::function<std::string(const Client&)> call;
    const char* method;
    const char* target;
    const char* body;
  };
  // The variants show which arguments are left out: an empty label or pattern and a timeout or
  // minutes of 0 or less do not reach the wire, while an extend with neither value still sends {}.
  // Verify puts pattern before timeout because the names are sorted.
  const Case cases[] = {
      {"account", [](const Client& c) { return ErrorText(c.Account()); }, "GET", "/cli/account",
       ""},
      {"create default", [](const Client& c) { return ErrorText(c.Create({})); }, "POST",
       "/agent/identities", "{}"},
      {"create persona",
       [](const Client& c) { return ErrorText(c.Create({.Persona = true, .Country = "US"})); },
       "POST", "/agent/identities", R"({"persona":true,"country":"US"})"},
      {"list", [](const Client& c) { return ErrorText(c.List()); }, "GET", "/agent/identities", ""},
      {"get", [](const Client& c) { return ErrorText(c.Get("id-1")); }, "GET",
       "/agent/identities/id-1", ""},
      {"delete", [](const Client& c) { return ErrorText(c.Delete("id-1")); }, "DELETE",
       "/agent/identities/id-1", ""},
      {"extend label", [](const Client& c) { return ErrorText(c.Extend("id-1", 0, "work")); },
       "PATCH", "/agent/identities/id-1", R"({"label":"work"})"},
      {"extend minutes", [](const Client& c) { return ErrorText(c.Extend("id-1", 60, "")); },
       "PATCH", "/agent/identities/id-1", R"({"ttlMinutes":60})"},
      {"extend both", [](const Client& c) { return ErrorText(c.Extend("id-1", 60, "work")); },
       "PATCH", "/agent/identities/id-1", R"({"label":"work","ttlMinutes":60})"},
      {"extend neither", [](const Client& c) { return ErrorText(c.Extend("id-1", 0, "")); },
       "PATCH", "/agent/identities/id-1", "{}"},
      {"extend negative", [](const Client& c) { return ErrorText(c.Extend("id-1", -5, "")); },
       "PATCH", "/agent/identities/id-1", "{}"},
      {"verify both",
       [](const Client& c) { return ErrorText(c.Verify("id-1", 30, R"(code:\d*(x){y})")); }, "GET",
       "/agent/identities/id-1/verify?pattern=code%3A%5Cd%2A%28x%29%7By%7D&timeout=30", ""},
      {"verify neither", [](const Client& c) { return ErrorText(c.Verify("id-1", 0, "")); }, "GET",
       "/agent/identities/id-1/verify", ""},
      {"verify negative timeout",
       [](const Client& c) { return ErrorText(c.Verify("id-1", -5, "a b")); }, "GET",
       "/agent/identities/id-1/verify?pattern=a+b", ""},
      {"messages", [](const Client& c) { return ErrorText(c.Messages("id-1")); }, "GET",
       "/agent/identities/id-1/messages", ""},
      {"message", [](const Client& c) { return ErrorText(c.GetMessage("id-1", "m-2")); }, "GET",
       "/agent/identities/id-1/messages/m-2", ""},
      {"wait", [](const Client& c) { return ErrorText(c.Wait("id-1", 30)); }, "GET",
       "/agent/identities/id-1/wait?timeout=30", ""},
      {"wait without timeout", [](const Client& c) { return ErrorText(c.Wait("id-1", 0)); }, "GET",
       "/agent/identities/id-1/wait", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked first, since a call that sent nothing would leave Last showing the request of the
    // case before.
    EXPECT_EQ(c.call(client_), "");
    SeenRequest got = server_.Last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.Header("Authorization"), "Bearer key-123");
    EXPECT_EQ(got.Header("Content-Type"), "application/json");  // on a GET too
    EXPECT_EQ(got.Header("User-Agent"), "keld-cli/1.0");
  }
  // Equal counts mean one request per call: no operation retries or sends a second request on the
  // side.
  EXPECT_EQ(server_.Requests().size(), std::size(cases));
}

TEST_F(ClientTest, IDsCannotReachAnotherEndpoint) {
  struct Case {
    std::function<std::string(const Client&)> call;
    const char* target;  // empty: refused before sending
    const char* error;
  };
  // The slashes of the first ID become %2F, so the whole text stays one segment. In the third, the
  // percent sign is itself escaped, turning %25 into %2525, so decoding once gives back exactly
  // the ID that was passed. The last case has a good identity ID and a bad message ID, which shows
  // that both are checked.
  const Case cases[] = {
      {[](const Client& c) { return ErrorText(c.Delete("x/../../../cli/account")); },
       "/agent/identities/x%2F..%2F..%2F..%2Fcli%2Faccount", ""},
      {[](const Client& c) { return ErrorText(c.Get("a?x=1#f")); },
       "/agent/identities/a%3Fx%3D1%23f", ""},
      {[](const Client& c) { return ErrorText(c.Get("100%25 é")); },
       "/agent/identities/100%2525%20%C3%A9", ""},
      {[](const Client& c) { return ErrorText(c.GetMessage("id-1", "../wait")); },
       "/agent/identities/id-1/messages/..%2Fwait", ""},
      {[](const Client& c) { return ErrorText(c.Delete("..")); }, "",
       "create request: invalid ID \"..\""},
      {[](const Client& c) { return ErrorText(c.Wait(".", 0)); }, "",
       "create request: invalid ID \".\""},
      {[](const Client& c) { return ErrorText(c.Get("")); }, "", "create request: invalid ID \"\""},
      {[](const Client& c) { return ErrorText(c.GetMessage("id-1", "..")); }, "",
       "create request: invalid ID \"..\""},
  };
  for (const auto& c : cases) {
    // Counted before the call, so that a refused ID can be shown to have sent nothing.
    std::size_t before = server_.Requests().size();
    EXPECT_EQ(c.call(client_), c.error);
    if (*c.target) {
      EXPECT_EQ(server_.Last().target, c.target);
    } else {
      EXPECT_EQ(server_.Requests().size(), before) << c.error;
    }
  }
}

TEST_F(ClientTest, BaseURLIsConcatenatedAsGiven) {
  // Joining does not tidy slashes: a base ending in "/api/" plus the path "/cli/account" puts two
  // in a row on the wire.
  Client slash = Client::New(server_.URL() + "/api/", "k");
  ASSERT_TRUE(slash.Account());
  EXPECT_EQ(server_.Last().target, "/api//cli/account");
}

// Each block sets a new answer and calls one operation, checking that members land in the right
// fields, nested records included. Members that a reply leaves out are no error, so the texts can
// stay short.
TEST_F(ClientTest, DecodesReplies) {
  server_.Reply(200, R"({"user":{"email":"me@x.io","tier":"pro"},"plan":{"webhooks":true,
                        "agentWaitTimeoutSeconds":300},"apiKeys":{"count":2}})");
  auto account = client_.Account();
  ASSERT_TRUE(account) << account.error().text();
  EXPECT_EQ(account->User.Email, "me@x.io");
  EXPECT_EQ(account->User.Tier, "pro");
  EXPECT_TRUE(account->Plan.Webhooks);
  EXPECT_EQ(account->Plan.AgentWaitTimeoutSeconds, 300);
  EXPECT_EQ(account->APIKeys.Count, 2);

  // A 201 counts as success like a 200, since only a status of 400 or above is a failure.
  server_.Reply(201, R"({"id":"i1","email":"a@x.io","password":"pw","persona":{"country":"US"}})");
  auto created = client_.Create({.Persona = true});
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->Password, "pw");
  ASSERT_TRUE(created->Persona);
  EXPECT_EQ(created->Persona->Country, "US");

  server_.Reply(200, R"({"id":"i1","email":"a@x.io","messageCount":4})");
  auto detail = client_.Get("i1");
  ASSERT_TRUE(detail) << detail.error().text();
  EXPECT_EQ(detail->Email, "a@x.io");
  EXPECT_EQ(detail->MessageCount, 4);

  server_.Reply(200, R"({"id":"m1","subject":"Code","bodyText":"123456","bodyHtml":null})");
  auto message = client_.GetMessage("i1", "m1");
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(message->Subject, "Code");
  EXPECT_EQ(message->BodyText, "123456");
  // An explicit null leaves the optional unset and is not a type error. A member missing from the
  // reply does the same, as RawMatches shows further down.
  EXPECT_FALSE(message->BodyHTML);

  server_.Reply(200, R"({"timedOut":false,"message":{"id":"m2","from":"x@y.z"}})");
  auto waited = client_.Wait("i1", 5);
  ASSERT_TRUE(waited) << waited.error().text();
  ASSERT_TRUE(waited->Message);
  EXPECT_EQ(waited->Message->From, "x@y.z");

  server_.Reply(200, R"({"found":true,"type":"code","value":"42","confidence":0.9,
                        "source":{"messageId":"m2","from":"x@y.z"}})");
  auto verified = client_.Verify("i1", 0, "");
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(verified->Value, "42");
  EXPECT_DOUBLE_EQ(verified->Confidence, 0.9);
  ASSERT_TRUE(verified->Source);
  EXPECT_EQ(verified->Source->MessageID, "m2");
  EXPECT_FALSE(verified->RawMatches);

  // The reply says 90 minutes though 30 are asked for, so the check shows that the result comes
  // from the reply and not from the request.
  server_.Reply(200, R"({"id":"i1","expiresAt":"2030-01-01T00:00:00Z","ttlMinutes":90})");
  auto extended = client_.Extend("i1", 30, "");
  ASSERT_TRUE(extended) << extended.error().text();
  EXPECT_EQ(extended->TTL, 90);
}

TEST_F(ClientTest, ListsAbsentNullOrEmpty) {
  struct Case {
    const char* reply;
    const char* identities;  // the list as printed
    const char* messages;
  };
  // Where a reply has members it has both, because it serves List and Messages in turn; each reads
  // its own and ignores the other. In the printed items, a plain string the reply lacks shows as
  // "", while an optional one shows as null.
  const Case cases[] = {
      {"{}", "null", "null"},
      {R"({"identities":null,"messages":null})", "null", "null"},
      {R"({"identities":[],"messages":[]})", "[]", "[]"},
      {R"({"identities":[{"id":"i1","email":"a@x.io"}],"messages":[{"id":"m1","from":"f"}]})",
       R"([{"id":"i1","email":"a@x.io","password":null,"inboxId":"","expiresAt":"","label":null,)"
       R"("persona":null}])",
       R"([{"id":"m1","from":"f","fromName":null,"subject":null,"snippet":null,"receivedAt":""}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    server_.Reply(200, c.reply);
    auto identities = client_.List();
    ASSERT_TRUE(identities) << identities.error().text();
    EXPECT_EQ(Compact(*identities), c.identities);
    auto messages = client_.Messages("i1");
    ASSERT_TRUE(messages) << messages.error().text();
    EXPECT_EQ(Compact(*messages), c.messages);
  }
}

TEST_F(ClientTest, FailedRepliesBecomeAPIErrors) {
  struct Case {
    int status;
    const char* body;
    const char* type;
    const char* text;
    // Differs from status in one case only, where the body's own STATUS of 418 replaces the 500.
    std::int64_t want_status;
    const char* code;
  };
  // A body that is not JSON, or one without a message, leaves the bare status text. A lone
  // surrogate and the single byte E9, which is not valid UTF-8 there, each become U+FFFD, the
  // bytes EF BF BD, so the rest of the message survives.
  const Case cases[] = {
      {404, R"({"error":"not_found","message":"Identity not found"})", "application/json",
       "Identity not found (HTTP 404)", 404, "not_found"},
      {502, "<html><body>Bad Gateway</body></html>", "text/html", "HTTP 502", 502, ""},
      {500, R"({"STATUS":418,"message":"short and stout"})", "application/json",
       "short and stout (HTTP 418)", 418, ""},
      // A wrong-typed status is ignored; the other members still count.
      {400, R"({"status":"bad","error":"invalid","message":"ttl too long"})", "application/json",
       "ttl too long (HTTP 400)", 400, "invalid"},
      {401, R"({"error":"unauthorized"})", "application/json", "HTTP 401", 401, "unauthorized"},
      {400, "", "application/json", "HTTP 400", 400, ""},
      // A status no integer holds is ignored as well; numbers, surrogates and bytes a standard
      // decoder reads do not cost the message.
      {400, R"({"status":99999999999999999999,"message":"m"})", "application/json", "m (HTTP 400)",
       400, ""},
      {503, R"({"Status":-1e400,"error":"busy","message":"m","retry":1e400})", "application/json",
       "m (HTTP 503)", 503, "busy"},
      {422, R"({"error":"bad","message":"Welcome \ud83d","big":-99999999999999999999})",
       "application/json", "Welcome \xEF\xBF\xBD (HTTP 422)", 422, "bad"},
      {400, "{\"message\":\"caf\xE9\"}", "application/json", "caf\xEF\xBF\xBD (HTTP 400)", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.Reply(c.status, c.body, c.type);
    auto r = client_.Get("nope");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    // Still recognisable once a caller has wrapped it.
    Error wrapped = Error::Wrap("get identity", r.error());
    // Wrapping must keep the typed detail, or a caller could no longer ask for the status or the
    // code.
    const APIError* api = wrapped.Find<APIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Status, c.want_status);
    EXPECT_EQ(api->Code, c.code);

    auto deleted = client_.Delete("nope");  // Delete reports the same error
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().text(), c.text);
  }
}

TEST_F(ClientTest, StatusesBelow400AreSuccess) {
  // Not followed without a Location: the body is the reply.
  server_.Reply(300, R"({"id":"i1","messageCount":1})");
  auto r = client_.Get("i1");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->MessageCount, 1);

  // A 304 carries no body: decoding it fails as JSON, not as an APIError.
  server_.Reply(304, "");
  auto not_modified = client_.Get("i1");
  ASSERT_FALSE(not_modified);
  // The missing APIError is how a caller tells a reply that could not be read from a refusal by
  // the service.
  EXPECT_EQ(not_modified.error().Find<APIError>(), nullptr);
  EXPECT_TRUE(not_modified.error().text().starts_with("invalid JSON: "))
      << not_modified.error().text();
  // Delete looks at the status alone, so the same empty 304 that Get cannot decode is a success
  // here.
  EXPECT_TRUE(client_.Delete("i1"));
}

// A reply can be a success by its status and still be unreadable. The reader's text must then come
// back without a prefix and without an APIError inside, since the service reported no failure.
TEST_F(ClientTest, BadReplyBodiesGiveTheReadersError) {
  server_.Reply(200, R"({"id":42,"email":"a@x.io"})");
  auto r = client_.Get("i1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "json: cannot unmarshal number into field id of type string");
  EXPECT_EQ(r.error().Find<APIError>(), nullptr);

  server_.Reply(200, R"({"identities":{"id":"i1"}})");
  // List goes through the streaming reader rather than Decode, yet a wrong type is reported in the
  // same form.
  auto list = client_.List();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text(),
            "json: cannot unmarshal object into field identities of type array");

  server_.Reply(200, "<html>");
  auto account = client_.Account();
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().text().starts_with("invalid JSON: ")) << account.error().text();

  // Delete reads the body but never decodes it.
  EXPECT_TRUE(client_.Delete("i1"));
}

// ---------------------------------------------------------------------------------------------
// ListEach: GET /agent/identities read while it arrives.

// The JSON text of identity i of a generated list: labels set, null and absent, personas now and
// then, escapes in strings, members out of table order. `bad` replaces the label member.
std::string IdentityText(std::size_t i, const std::string& bad = "") {
  // The remainders by 3, 7 and 5 vary independently, so a long list mixes all combinations. Item 0
  // has a label, expired with ttlMinutes, and a persona; item 1 has a null label; item 2 has none
  // of these members.
  std::string n = std::to_string(i);
  std::string out = R"({"email":"user)" + n + R"(@x.io","id":"id-)" + n + R"(","inboxId":"in-)" +
                    n + R"(","expiresAt":"2030-01-01T00:00:00Z")";
  // The bad member goes in where the label would, so an item cannot have a good label beside a bad
  // one.
  if (!bad.empty()) {
    out += "," + bad;
  } else if (i % 3 == 0) {
    out += R"(,"label":"l\"ab\\el )" + n + R"( \u00e9")";
  } else if (i % 3 == 1) {
    out += R"(,"label":null)";
  }
  if (i % 7 == 0) {
    out += R"(,"expired":true,"ttlMinutes":)" + n;
  }
  if (i % 5 == 0) {
    // The city text is made of JSON punctuation: a reader that ignored string boundaries would
    // take its brackets and comma for structure.
    out += R"(,"persona":{"fullName":"Person )" + n + R"(","address":{"city":"[{,}]"}})";
  }
  return out + "}";
}

// {"identities":[...]} with n generated identities; item `bad_at` carries `bad` instead of a
// label.
std::string IdentitiesText(std::size_t n, std::size_t bad_at = SIZE_MAX,
                           const std::string& bad = "") {
  // The members before and after the list make the reader skip what it does not want, and they
  // mean that the end of the list is not the end of the document. The default bad_at matches no
  // index, so no item is bad.
  std::string out = R"({"total":)" + std::to_string(n) + R"(,"identities":[)";
  for (std::size_t i = 0; i < n; ++i) {
    // The line break and spaces after each comma put white space between the items, which the
    // reader has to skip.
    out += (i > 0 ? ",\n  " : "") + IdentityText(i, i == bad_at ? bad : "");
  }
  return out + "],\"more\":false}";
}

// What ListEach handed on and in which order: "open" and the size of each batch.
struct Handed {
  // The order of entries matters: tests expect "open" at the front, before the first "batch N".
  std::vector<std::string> events;
  std::vector<Identity> items;
  Status result;

  std::size_t Opens() const { return std::count(events.begin(), events.end(), "open"); }
  // An entry is either "open" or a batch, so whatever is not an open is a batch.
  std::size_t Batches() const { return events.size() - Opens(); }
};

// Runs ListEach with callbacks that always accept, so an error in result comes from the transfer
// or the reader and never from the receiver.
Handed ListEachOf(const Client& client) {
  Handed h;
  // The callbacks hold h by reference and run during this call, so events and items are in place
  // before result is assigned.
  h.result = client.ListEach({.open = [&] { h.events.emplace_back("open"); },
                              .items = [&](std::vector<Identity>& batch) -> Status {
                                h.events.push_back("batch " + std::to_string(batch.size()));
                                // Taking the items out is allowed.
                                for (auto& item : batch) {
                                  h.items.push_back(std::move(item));
                                }
                                return {};
                              }});
  return h;
}

// Long replies go out in a type the test server does not compress: compressing a megabyte at its
// settings takes it longer than everything else in these tests.
constexpr const char* kUncompressed = "application/octet-stream";

// The items' IDs are id-0, id-1, ... up to n - 1.
void ExpectIDsInOrder(const std::vector<Identity>& items, std::size_t n) {
  // The size check must come first, because items[i] could otherwise run past the end. A failed
  // ASSERT returns from this helper only, and the calling test goes on. Callers that pass the size
  // of the items as n check just that they form an unbroken run from id-0, without gaps or
  // repeats.
  ASSERT_EQ(items.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(items[i].ID, "id-" + std::to_string(i)) << "item " << i;
  }
}

TEST_F(ClientTest, LongListArrivesWholeAndInOrderInBatches) {
  constexpr std::size_t kCount = 5000;
  const std::string body = IdentitiesText(kCount);
  server_.Reply(200, body, kUncompressed);
  // The reader of whole documents serves as the reference: ListEach and List must give the same
  // 5000 items, compared below as printed text.
  auto whole = json::Read<IdentityList>(body);
  ASSERT_TRUE(whole) << whole.error().text();
  ASSERT_TRUE(whole->Identities);

  Handed h = ListEachOf(client_);
  ASSERT_TRUE(h.result) << h.result.error().text();
  ASSERT_FALSE(h.events.empty());
  EXPECT_EQ(h.events.front(), "open");
  // A second open would tell the receiver that another list starts. More than one batch shows that
  // the list was handed on in parts rather than gathered first.
  EXPECT_EQ(h.Opens(), 1u);
  EXPECT_GT(h.Batches(), 1u);
  ExpectIDsInOrder(h.items, kCount);
  EXPECT_EQ(Compact(h.items), Compact(*whole->Identities));

  // List joins the batches itself, so this also checks that it appends them in order and loses
  // none where two batches meet.
  auto list = client_.List();
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_TRUE(*list);
  EXPECT_EQ(Compact(**list), Compact(*whole->Identities));
  EXPECT_EQ(server_.Last().target, "/agent/identities");
}

TEST_F(ClientTest, ListEachOpensOnlyForAList) {
  struct Case {
    const char* reply;
    bool opened;
    std::size_t items;
  };
  // Only an array under identities leads to open. An array under another name does not, and an
  // empty one does although it has no item to hand on. The case with extra spaces checks white
  // space around the tokens.
  const Case cases[] = {
      {R"({"identities":null})", false, 0},
      {"{}", false, 0},
      {R"({"other":[1,2]})", false, 0},
      {R"({"identities":[]})", true, 0},
      {R"( { "identities" : [ ] } )", true, 0},
      {R"({"identities":[{"id":"a"}]})", true, 1},
      // The member name matches without regard to case, as when reading the whole reply.
      {R"({"IDENTITIES":[{"id":"a"},{"id":"b"}]})", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    server_.Reply(200, c.reply);
    Handed h = ListEachOf(client_);
    // An absent list is a success, not an error; the receiver learns of it only because open is
    // not called.
    ASSERT_TRUE(h.result) << h.result.error().text();
    EXPECT_EQ(h.Opens(), c.opened ? 1u : 0u);
    EXPECT_EQ(h.items.size(), c.items);
    if (!h.events.empty()) {
      EXPECT_EQ(h.events.front(), "open");
    }
  }
}

TEST_F(ClientTest, ListEachFailedRepliesAreAPIErrors) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {401, R"({"error":"unauthorized","message":"Invalid API key"})",
       "Invalid API key (HTTP 401)"},
      {404, R"({"error":"not_found","message":"Not found"})", "Not found (HTTP 404)"},
      // An error body that looks like a list is still only an error.
      {500, R"({"identities":[{"id":"a"}],"message":"down"})", "down (HTTP 500)"},
      {400, R"({"status":99999999999999999999,"message":"m"})", "m (HTTP 400)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.Reply(c.status, c.body);
    Handed h = ListEachOf(client_);
    ASSERT_FALSE(h.result);
    EXPECT_EQ(h.result.error().text(), c.text);
    const APIError* api = h.result.error().Find<APIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Status, c.status);
    // Neither callback may have run, or the receiver would have begun its output for a reply that
    // is an error.
    EXPECT_TRUE(h.events.empty());
    // The same text as any other operation gives for that reply.
    EXPECT_EQ(ErrorText(client_.Get("x")), c.text);
    EXPECT_EQ(ErrorText(client_.List()), c.text);
  }
}

// A redirect's own body (servers often send a short page with it) is no part of the list.
TEST_F(ClientTest, ListEachFollowsARedirectWithABody) {
  // One handler plays both ends of the redirect and chooses by path. If the HTML of the first
  // reply reached the list reader, it would fail as invalid JSON, so a good result shows that only
  // the second body was read.
  server_.SetHandler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/agent/identities") {
      res.set_redirect("/v2/identities", 302);
      res.set_content(R"(<a href="/v2/identities">Found</a>)", "text/html");
    } else {
      res.set_content(R"({"identities":[{"id":"id-0"},{"id":"id-1"}]})", "application/json");
    }
  });
  Handed h = ListEachOf(client_);
  ASSERT_TRUE(h.result) << h.result.error().text();
  EXPECT_EQ(h.Opens(), 1u);
  ExpectIDsInOrder(h.items, 2);
  // The last request went to the target of the redirect, so the items came from there.
  EXPECT_EQ(server_.Last().path, "/v2/identities");
}

// A wrong-typed member in a late item: the reader's error, and the batches before it were
// already handed on.
TEST_F(ClientTest, ListEachLateWrongTypeGivesTheReadersError) {
  constexpr std::size_t kCount = 5000;
  // The bad item lies far from the start, so good batches go out before it. 4000 % 7 is 3, so the
  // generator adds no expired or ttlMinutes of its own. 4000 % 5 is 0, however, so the persona
  // case has that member twice, the bad one first, and its error must still be the result.
  constexpr std::size_t kBadAt = 4000;
  struct Case {
    const char* member;
    const char* text;
  };
  // The path in the message starts at the name of the list and carries no item index. Nested
  // records add their names, as in identities.persona.address.zip.
  const Case cases[] = {
      {R"("label":5)", "json: cannot unmarshal number into field identities.label of type string"},
      {R"("expired":"yes")",
       "json: cannot unmarshal string into field identities.expired of type bool"},
      {R"("ttlMinutes":1.5)",
       "json: cannot unmarshal number into field identities.ttlMinutes of type int64"},
      {R"("persona":{"address":{"zip":[]}})",
       "json: cannot unmarshal array into field identities.persona.address.zip of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const std::string body = IdentitiesText(kCount, kBadAt, c.member);
    server_.Reply(200, body, kUncompressed);
    Handed h = ListEachOf(client_);
    ASSERT_FALSE(h.result);
    EXPECT_EQ(h.result.error().text(), c.text);
    EXPECT_EQ(h.result.error().Find<APIError>(), nullptr);
    EXPECT_EQ(h.Opens(), 1u);
    // Some batches went on before the bad one, never the bad item or anything after it.
    EXPECT_GT(h.items.size(), 0u);
    // Items 0 to 3999 come before the bad one, so 4000 is the most that can have been handed on;
    // fewer is allowed.
    EXPECT_LE(h.items.size(), kBadAt);
    ExpectIDsInOrder(h.items, h.items.size());

    // Reading the whole reply finds the same fault.
    auto whole = json::Read<IdentityList>(body);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().text(), c.text);
    EXPECT_EQ(ErrorText(client_.List()), c.text);
  }
}

// Replies whose body ends before the document does: the connection closes early, or the body
// ends cleanly but the JSON is unfinished. Each is an error after the whole batches before it.
TEST_F(ClientTest, ListEachCutShortIsAnError) {
  const std::string body = IdentitiesText(3000);
  // Two thirds of the text ends well inside the list, so some batches are complete and other items
  // never arrive.
  const std::size_t cut = body.size() * 2 / 3;
  // Writes the first `cut` bytes in small pieces.
  auto write_front = [&](httplib::DataSink& sink) {
    // The last piece is shorter when cut is not a multiple of 4096. A false from write means that
    // the data could not be delivered, and the loop gives up.
    for (std::size_t at = 0; at < cut; at += 4096) {
      if (!sink.write(body.data() + at, std::min<std::size_t>(4096, cut - at))) {
        return false;
      }
    }
    return true;
  };
  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> answer;
    const char* prefix;
  };
  // The prefix shows who notices. In the first two cases the transfer itself is broken, which is a
  // read error. In the third the chunked body ends properly, so the transport has nothing to
  // report and only the reader finds the document unfinished.
  const Case cases[] = {
      {"less than Content-Length, then closed",
       [&](httplib::Response& res) {
         // Announces the full size but delivers two thirds of it, so the shortfall shows against
         // Content-Length.
         res.set_content_provider(body.size(), kUncompressed,
                                  [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    write_front(sink);
                                    return false;  // hangs up
                                  });
       },
       "read response: "},
      {"chunks, then closed without the last chunk",
       [&](httplib::Response& res) {
         res.set_chunked_content_provider(kUncompressed, [&](std::size_t, httplib::DataSink& sink) {
           write_front(sink);
           return false;
         });
       },
       "read response: "},
      {"chunks ending cleanly inside the document",
       [&](httplib::Response& res) {
         res.set_chunked_content_provider(kUncompressed, [&](std::size_t, httplib::DataSink& sink) {
           write_front(sink);
           // Sends the closing chunk, which makes the HTTP message complete although the JSON in
           // it is not.
           sink.done();
           return true;
         });
       },
       "invalid JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler sets up the answer afresh for each request, as ListEachOf and List below both
    // ask for it.
    server_.SetHandler([&](const httplib::Request&, httplib::Response& res) { c.answer(res); });
    Handed h = ListEachOf(client_);
    ASSERT_FALSE(h.result);
    EXPECT_TRUE(h.result.error().text().starts_with(c.prefix)) << h.result.error().text();
    EXPECT_EQ(h.Opens(), 1u);
    EXPECT_GT(h.items.size(), 0u);
    EXPECT_LT(h.items.size(), 3000u);
    ExpectIDsInOrder(h.items, h.items.size());
    auto list = client_.List();
    // List gives back none of the items it had gathered, so a part of the list cannot pass for the
    // whole.
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().text().starts_with(c.prefix)) << list.error().text();
  }
}

// The client's reply limit holds for a whole reply and for the total of a streamed list, whose
// batches before it were handed on; each piece of the list is far below the limit.
TEST_F(ClientTest, RepliesPastTheLimitAreRefused) {
  // The limit is 65,536 bytes, far below the list of 3000 items and above the one of 100 items at
  // the end.
  Client small = Client::New(server_.URL(), "k", {.max_reply = std::size_t{64} << 10});
  const char* const kTooLarge = "read response: reply larger than 64 KiB";
  server_.Reply(200, IdentitiesText(3000), kUncompressed);  // about 330 KB
  Handed h = ListEachOf(small);
  ASSERT_FALSE(h.result);
  EXPECT_EQ(h.result.error().text(), kTooLarge);
  EXPECT_LT(h.items.size(), 3000u);
  ExpectIDsInOrder(h.items, h.items.size());
  EXPECT_EQ(ErrorText(small.List()), kTooLarge);
  EXPECT_EQ(ErrorText(small.Get("i1")), kTooLarge);

  // The 70,000 bytes of message exceed the limit in an error reply too. The result is then the
  // read error and not "HTTP 404", because the transfer fails before the status is looked at.
  server_.Reply(404, R"({"message":")" + std::string(70'000, 'm') + R"("})", kUncompressed);
  EXPECT_EQ(ErrorText(small.Get("i1")), kTooLarge);

  // Under the limit nothing changes.
  server_.Reply(200, IdentitiesText(100), kUncompressed);
  EXPECT_EQ(ErrorText(small.List()), "");
}

// The program builds its client with the defaults: a reply may reach 256 MiB (too much to read in
// a test; the limit's wiring is shown above with a small one).
TEST(ClientDefaults, RepliesMayReach256MiB) {
  // Making a client opens no connection, so nothing needs to listen at this address. The client's
  // options and the transport's request each have a default for the limit, and both must come to
  // 268,435,456 bytes.
  EXPECT_EQ(Client::New("http://127.0.0.1:1", "k").Options().max_reply, std::size_t{256} << 20);
  EXPECT_EQ(transport::Request{}.max_body, std::size_t{256} << 20);
  EXPECT_EQ(transport::SizeText(transport::kDefaultMaxBody), "256 MiB");
}

// What the receiver of the batches says stops the transfer, and is the result as it was given.
TEST_F(ClientTest, ListEachStopsWhenTheReceiverFails) {
  server_.Reply(200, IdentitiesText(5000), kUncompressed);  // many batches
  std::size_t batches = 0;
  Status st = client_.ListEach({.open = [] {},
                                .items = [&](std::vector<Identity>&) -> Status {
                                  ++batches;
                                  return Fail("write standard output: broken pipe");
                                }});
  ASSERT_FALSE(st);
  // The receiver's text comes back without a prefix, although the stopped transfer may have an
  // error of its own.
  EXPECT_EQ(st.error().text(), "write standard output: broken pipe");
  // Exactly one call: batches that the reader still completes from data already received are
  // dropped after the first failure.
  EXPECT_EQ(batches, 1u);
}

// None of these cases gets a reply, so the error must name the stage that failed and carry no
// APIError.
TEST(ClientFailures, NoReplyOrNoRequest) {
  struct Case {
    const char* name;
    std::string base_url;
    std::string key;
    const char* prefix;
  };
  SilentListener silent;
  // The malformed URL fails one stage before the others, which the prefix shows. The last case
  // uses the silent listener as well, where a request that did go out would run into the time
  // limit and also begin with "request failed: "; its longer prefix tells the two apart.
  const Case cases[] = {
      {"connection refused", "http://127.0.0.1:" + std::to_string(ClosedPort()), "k",
       "request failed: "},
      {"time limit", silent.URL(), "k", "request failed: "},
      {"unsupported scheme", "ftp://127.0.0.1:1", "k", "request failed: "},
      {"malformed URL", "http://[::1", "k", "create request: "},
      {"key that would split headers", silent.URL(), "k\r\nX-Evil: 1",
       "request failed: invalid header field value for \"Authorization\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With these limits the case that waits for the silent listener ends after about 200 ms
    // instead of the default 150 s.
    Client client = Client::New(
        c.base_url, c.key, {.time_limit = milliseconds(200), .connect_timeout = milliseconds(200)});
    auto r = client.Account();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.prefix)) << r.error().text();
    EXPECT_EQ(r.error().Find<APIError>(), nullptr);
  }
}

TEST(ClientFailures, LongPollsWithoutTimeoutKeepTheClientsLimit) {
  SilentListener silent;
  // With a timeout of 0, LongPollLimit returns this base of 200 ms. If the grace were added
  // anyway, each of the two calls would wait about 30 seconds before failing.
  Client client = Client::New(silent.URL(), "k", {.time_limit = milliseconds(200)});
  auto waited = client.Wait("i1", 0);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().text().starts_with("request failed: ")) << waited.error().text();
  auto verified = client.Verify("i1", 0, "x");
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().text().starts_with("request failed: ")) << verified.error().text();
}

TEST(ClientFailures, LongPollsOutliveTheClientsLimit) {
  // The server holds every request longer than the client's own limit.
  LoopbackServer slow([](const httplib::Request&, httplib::Response& res) {
    // The 300 ms lie between the two limits at work: above the client's own 50 ms, and far below
    // the 31 s allowed to a long poll of one second.
    std::this_thread::sleep_for(milliseconds(300));
    // One body answers both Wait and Verify: each reads its own member and ignores the other.
    res.set_content(R"({"timedOut":true,"found":false})", "application/json");
  });
  Client client = Client::New(slow.URL(), "k", {.time_limit = milliseconds(50)});
  auto waited = client.Wait("i1", 1);
  ASSERT_TRUE(waited) << waited.error().text();
  EXPECT_TRUE(waited->TimedOut);
  auto verified = client.Verify("i1", 1, "");
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_FALSE(verified->Found);
  // The same client's ordinary requests keep the short limit.
  auto account = client.Account();
  // Shows that the longer limit belonged to those two requests alone and left the client's options
  // as they were.
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().text().starts_with("request failed: ")) << account.error().text();
}

TEST(ClientConcurrency, ThreadsShareOneClient) {
  LoopbackServer server([](const httplib::Request& req, httplib::Response& res) {
    // Echoes the ID from the end of the path, t3-5 for /agent/identities/t3-5, so a reply that
    // reached the wrong thread shows up as a wrong ID.
    std::string id = req.path.substr(req.path.rfind('/') + 1);
    res.set_content(R"({"id":")" + id + R"(","messageCount":7})", "application/json");
  });
  const Client client = Client::New(server.URL(), "shared");
  constexpr int kThreads = 6;
  constexpr int kCalls = 8;
  // One slot per thread, made before the threads start. They write to different elements and the
  // vector does not grow, so no lock is needed.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop changes t while the threads run. The rest is
    // shared by reference and outlives them, since they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        auto r = client.Get(id);
        if (!r) {
          failures[t] += r.error().text() + "; ";
        } else if (r->ID != id || r->MessageCount != 7) {
          failures[t] += "got " + r->ID + " for " + id + "; ";
        }
      }
    });
  }
  // The threads must be joined before the slots are read, or the checks below would race with
  // their writes.
  for (auto& th : threads) {
    th.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
  }
  auto seen = server.Requests();
  // 6 threads times 8 calls make 48 requests, with none lost and none sent twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kCalls));
  for (const auto& s : seen) {
    EXPECT_EQ(s.Header("Authorization"), "Bearer shared");
  }
}

}  // namespace
}  // namespace keld::api
