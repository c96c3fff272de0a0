#include "mcp/server.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/records.h"
#include "api/transport.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/loopback_server.h"

namespace keld::mcp {
namespace {

using namespace std::chrono_literals;

// Input the test hands over piece by piece, read by the server as it arrives.
class Feed {
 public:
  void Send(std::string_view s) {
    std::lock_guard lock(mu_);
    buf_ += s;
    cv_.notify_all();
  }
  void Line(std::string_view s) { Send(std::string(s) + "\n"); }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  std::size_t Read(char* out, std::size_t size) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !buf_.empty() || closed_; });
    std::size_t n = std::min(size, buf_.size());
    buf_.copy(out, n);
    buf_.erase(0, n);
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buf_;
  bool closed_ = false;
};

// The members of one output line that the tests look at, as JSON text ("" when absent).
struct Message {
  std::string line;
  std::string id, method, result, error_code, error_argument, token, progress, total, text,
      structured, is_error;
};

std::string Raw(simdjson::dom::element e, std::string_view path) {
  simdjson::dom::element v;
  if (e.at_pointer(path).get(v) != simdjson::SUCCESS) {
    return "";
  }
  return simdjson::minify(v);
}

Message Read(const std::string& line) {
  simdjson::dom::parser p;
  simdjson::dom::element e;
  EXPECT_EQ(p.parse(line).get(e), simdjson::SUCCESS) << line;
  return Message{line,
                 Raw(e, "/id"),
                 Raw(e, "/method"),
                 Raw(e, "/result"),
                 Raw(e, "/error/code"),
                 Raw(e, "/error/data/argument"),
                 Raw(e, "/params/progressToken"),
                 Raw(e, "/params/progress"),
                 Raw(e, "/params/total"),
                 Raw(e, "/result/content/0/text"),
                 Raw(e, "/result/structuredContent"),
                 Raw(e, "/result/isError")};
}

// What the server wrote, line by line; each write must be exactly one line.
class Lines {
 public:
  void Write(std::string_view s) {
    std::lock_guard lock(mu_);
    EXPECT_TRUE(s.ends_with('\n') && s.find('\n') == s.size() - 1) << s;
    lines_.push_back(Read(std::string(s.substr(0, s.size() - 1))));
    cv_.notify_all();
  }
  // The first message from index `from` on that `match` accepts; fails the test when none
  // comes within a generous time.
  Message WaitFor(const std::function<bool(const Message&)>& match, std::size_t from = 0) {
    std::unique_lock lock(mu_);
    Message found;
    bool ok = cv_.wait_for(lock, 20s, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i])) {
          found = lines_[i];
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(ok) << "no such message came";
    return found;
  }
  Message Reply(const std::string& id, std::size_t from = 0) {
    return WaitFor([&](const Message& m) { return m.id == id && m.method.empty(); }, from);
  }
  std::vector<Message> All() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Message> lines_;
};

constexpr const char* kIdentity =
    R"({"id":"abc","email":"a@x.test","password":null,"inboxId":"in1",)"
    R"("expiresAt":"2030-01-01T00:00:00Z","label":"shop","persona":null,"messageCount":2})";

std::string Call(std::string_view id, std::string_view tool, std::string_view arguments,
                 std::string_view meta = "") {
  std::string s = R"({"jsonrpc":"2.0","id":)" + std::string(id) +
                  R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
                  R"(","arguments":)" + std::string(arguments);
  if (!meta.empty()) {
    s += R"(,"_meta":)" + std::string(meta);
  }
  return s + "}}";
}

std::string Ping(std::string_view id) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"ping"})";
}

// A server session over in-memory input and output, against a loopback stand-in for the
// service whose long polls hold until the test lets them go.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest()
      : service_(
            [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); }) {}

  ~ServerTest() override {
    feed_.Close();
    if (serving_.joinable()) {
      serving_.join();
    }
    std::lock_guard lock(mu_);
    release_all_ = true;
    cv_.notify_all();
  }

  void Start(ServerOptions options = {}) {
    options_ = std::move(options);
    serving_ = std::thread([this] {
      Serve([this](char* b, std::size_t n) { return feed_.Read(b, n); },
            [this](std::string_view l) { out_.Write(l); },
            [this](std::shared_ptr<api::transport::CancelToken> cancel) -> Result<api::Client> {
              if (no_key_) {
                return Fail("Not authenticated. Run: keld auth login");
              }
              return api::Client::New(service_.URL(), "key",
                                      {.handles = pool_, .cancel = std::move(cancel)});
            },
            options_);
    });
  }

  // Ends the input and waits for the server to return.
  void Finish() {
    feed_.Close();
    serving_.join();
  }

  void Answer(const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    if (p == "/agent/identities/abc") {
      res.set_content(kIdentity, "application/json");
    } else if (p.ends_with("/wait")) {
      std::string who = p.substr(std::string("/agent/identities/").size());
      who.resize(who.size() - 5);
      std::unique_lock lock(mu_);
      waiting_.insert(who);
      cv_.notify_all();
      cv_.wait(lock, [&] { return release_all_ || released_.contains(who); });
      res.set_content(R"({"timedOut":false,"message":{"id":"m-)" + who +
                          R"(","from":"s@x.test","receivedAt":"2030-01-01T00:00:00Z"}})",
                      "application/json");
    } else {
      res.status = 404;
      res.set_content(R"({"error":"not_found","message":"identity not found"})",
                      "application/json");
    }
  }

  // Waits until the service holds the long poll of identity `who`.
  void AwaitWaiting(const std::string& who) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, 20s, [&] { return waiting_.contains(who); })) << who;
  }
  bool Waiting(const std::string& who) {
    std::lock_guard lock(mu_);
    return waiting_.contains(who);
  }
  void Release(const std::string& who) {
    std::lock_guard lock(mu_);
    released_.insert(who);
    cv_.notify_all();
  }

  testing::LoopbackServer service_{testing::LoopbackServer::Answer(200, "{}")};
  std::shared_ptr<api::transport::HandlePool> pool_ =
      std::make_shared<api::transport::HandlePool>();
  bool no_key_ = false;
  ServerOptions options_;
  Feed feed_;
  Lines out_;
  std::thread serving_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> waiting_, released_;
  bool release_all_ = false;
};

// Each bad line gets its error (with the request's id when it could be read, naming the
// argument where one is at fault), a notification gets nothing, and the session goes on: the
// ping after each line is answered.
TEST_F(ServerTest, BadInputIsAnsweredAndTheSessionGoesOn) {
  Start({.max_line = 200});
  struct Case {
    std::string line;
    const char* code;      // nullptr: no reply at all
    const char* id;        // "" when the reply has none
    const char* argument;  // error.data.argument, or ""
  };
  const Case cases[] = {
      {"this is not json", "-32700", "", ""},
      {R"({"jsonrpc":"2.0","id":1,"method":)", "-32700", "", ""},
      {"[1,2]", "-32600", "", ""},
      {"42", "-32600", "", ""},
      {R"({"jsonrpc":"2.0","id":1})", "-32600", "1", ""},
      {R"({"jsonrpc":"1.0","id":2,"method":"ping"})", "-32600", "2", ""},
      {R"({"id":3,"method":"ping"})", "-32600", "3", ""},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", "-32600", "", ""},
      {R"({"jsonrpc":"2.0","id":4,"method":7})", "-32600", "4", ""},
      {R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})", "-32601", "5", ""},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":[1]})", "-32602", "6", "params"},
      {R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{}})", "-32602", "7",
       "protocolVersion"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})", "-32602", "8", "name"},
      {Call("9", "no_such_tool", "{}"), "-32602", "9", "name"},
      {Call("10", "get_identity", "{}"), "-32602", "10", "identity_id"},
      {Call("11", "get_identity", R"({"identity_id":5})"), "-32602", "11", "identity_id"},
      {Call("12", "get_identity", R"({"identity_id":"a","x":1})"), "-32602", "12", "x"},
      {Call("13", "wait_for_message", R"({"identity_id":"a","timeout_seconds":-3})"), "-32602",
       "13", "timeout_seconds"},
      {R"({"jsonrpc":"2.0","id":"s","method":"logging/setLevel","params":{"level":"loud"}})",
       "-32602", "\"s\"", "level"},
      {std::string(300, 'x'), "-32600", "", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/whatever"})", nullptr, "", ""},
      {R"({"jsonrpc":"2.0","method":"nope","params":5})", nullptr, "", ""},
      {R"({"jsonrpc":"2.0","id":99,"result":{}})", nullptr, "", ""},
      {"   ", nullptr, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::size_t before = out_.Count();
    std::string ping = "\"after-" + std::to_string(n++) + "\"";
    feed_.Line(c.line);
    feed_.Line(Ping(ping));
    out_.Reply(ping, before);
    std::vector<Message> got = out_.All();
    std::vector<Message> replies(got.begin() + static_cast<std::ptrdiff_t>(before), got.end());
    std::erase_if(replies, [&](const Message& m) { return m.id == ping; });
    if (c.code == nullptr) {
      EXPECT_TRUE(replies.empty()) << c.line << " got " << replies[0].line;
      continue;
    }
    ASSERT_EQ(replies.size(), 1u) << c.line;
    EXPECT_EQ(replies[0].error_code, c.code) << c.line << " got " << replies[0].line;
    EXPECT_EQ(replies[0].id, c.id) << c.line;
    EXPECT_EQ(replies[0].error_argument, c.argument[0] ? "\"" + std::string(c.argument) + "\"" : "")
        << c.line;
  }
}

// A line is read whole however the input is cut, and a line over the limit is skipped to its
// end without taking the next line with it.
TEST_F(ServerTest, LinesAreFramedAcrossReads) {
  Start({.max_line = 64});
  std::string ping = Ping("1");
  feed_.Send(ping.substr(0, 10));
  feed_.Send(ping.substr(10) + "\n" + std::string(50, 'y'));
  feed_.Send(std::string(50, 'y'));
  feed_.Send("\r\n" + Ping("2") + "\r\n");
  EXPECT_EQ(out_.Reply("1").result, "{}");
  EXPECT_EQ(out_.Reply("2").result, "{}");
  std::vector<Message> all = out_.All();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].error_code, "-32600");
}

TEST_F(ServerTest, InitializeNegotiatesTheVersion) {
  Start();
  struct Case {
    const char* asked;
    const char* answered;
  };
  const Case cases[] = {{"2025-11-25", "2025-11-25"},
                        {"2025-06-18", "2025-06-18"},
                        {"2025-03-26", "2025-03-26"},
                        {"2024-11-05", "2025-11-25"},
                        {"2099-01-01", "2025-11-25"}};
  int n = 0;
  for (const Case& c : cases) {
    std::string id = std::to_string(++n);
    feed_.Line(R"({"jsonrpc":"2.0","id":)" + id +
               R"(,"method":"initialize","params":{"protocolVersion":")" + c.asked +
               R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    Message m = out_.Reply(id);
    simdjson::dom::parser p;
    simdjson::dom::element r;
    ASSERT_EQ(p.parse(m.result).get(r), simdjson::SUCCESS);
    EXPECT_EQ(Raw(r, "/protocolVersion"), "\"" + std::string(c.answered) + "\"") << c.asked;
    EXPECT_EQ(Raw(r, "/capabilities"), R"({"logging":{},"tools":{"listChanged":false}})");
    EXPECT_EQ(Raw(r, "/serverInfo/name"), "\"keld\"");
    EXPECT_NE(Raw(r, "/instructions").find("create_identity"), std::string::npos);
  }
  feed_.Line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  feed_.Line(R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})");
  EXPECT_NE(out_.Reply("\"list\"").result.find("\"get_verification\""), std::string::npos);
}

// A result is the record exactly as the writer prints it, in structuredContent and as text;
// a failure is a result marked as an error with the line the command prints after its cross.
TEST_F(ServerTest, ResultsAndToolErrors) {
  Start();
  feed_.Line(Call("1", "get_identity", R"({"identity_id":"abc"})"));
  Message ok = out_.Reply("1");
  auto record = json::Read<api::IdentityDetail>(kIdentity);
  ASSERT_TRUE(record);
  std::string printed = json::Write(*record, json::Layout::kCompact);
  EXPECT_EQ(ok.structured, printed);
  std::string text;
  json::AppendString(text, printed);
  EXPECT_EQ(ok.text, text);
  EXPECT_EQ(ok.is_error, "false");

  feed_.Line(Call("2", "get_identity", R"({"identity_id":"gone"})"));
  Message missing = out_.Reply("2");
  EXPECT_EQ(missing.is_error, "true");
  EXPECT_EQ(missing.text, R"x("get identity: identity not found (HTTP 404)")x");
  EXPECT_EQ(missing.structured, "");

  feed_.Line(Call("3", "delete_identity", R"({"identity_id":"abc"})"));
  EXPECT_EQ(out_.Reply("3").structured, R"({"deleted":true,"id":"abc"})");
}

TEST_F(ServerTest, WithoutAKeyToolsAreListedAndCallsSayHowToLogIn) {
  no_key_ = true;
  Start();
  feed_.Line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_NE(out_.Reply("1").result.find("\"create_identity\""), std::string::npos);
  feed_.Line(Call("2", "list_identities", "{}"));
  Message m = out_.Reply("2");
  EXPECT_EQ(m.is_error, "true");
  EXPECT_EQ(m.text, R"("Not authenticated. Run: keld auth login")");
}

// Two long polls run at once, each answered when its own mail comes, in that order.
TEST_F(ServerTest, CallsRunSideBySide) {
  Start();
  feed_.Line(Call("1", "wait_for_message", R"({"identity_id":"one"})"));
  feed_.Line(Call("2", "wait_for_message", R"({"identity_id":"two"})"));
  AwaitWaiting("one");
  AwaitWaiting("two");
  Release("two");
  EXPECT_NE(out_.Reply("2").structured.find("m-two"), std::string::npos);
  EXPECT_EQ(out_.Count(), 1u);
  Release("one");
  EXPECT_NE(out_.Reply("1").structured.find("m-one"), std::string::npos);
}

// Beyond the cap a call waits in line until a worker is free; a ping is answered meanwhile.
TEST_F(ServerTest, TheCapQueuesTheRest) {
  Start({.max_workers = 1});
  feed_.Line(Call("1", "wait_for_message", R"({"identity_id":"one"})"));
  feed_.Line(Call("2", "wait_for_message", R"({"identity_id":"two"})"));
  AwaitWaiting("one");
  feed_.Line(Ping("3"));
  out_.Reply("3");
  EXPECT_FALSE(Waiting("two"));
  Release("one");
  out_.Reply("1");
  AwaitWaiting("two");
  Release("two");
  out_.Reply("2");
}

// A cancelled call stops its transfer at once, so its worker is free while the service still
// holds the poll, and it is never answered; a cancelled call still waiting in line never runs.
TEST_F(ServerTest, CancelledCallsStopAndStayUnanswered) {
  Start({.max_workers = 1});
  feed_.Line(Call("1", "wait_for_message", R"({"identity_id":"one"})"));
  feed_.Line(Call("2", "wait_for_message", R"({"identity_id":"two"})"));
  AwaitWaiting("one");
  feed_.Line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  feed_.Line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,)"
             R"("reason":"enough"}})");
  feed_.Line(Call("3", "get_identity", R"({"identity_id":"abc"})"));
  EXPECT_EQ(out_.Reply("3").is_error, "false");
  EXPECT_TRUE(Waiting("one")) << "the service still holds the first poll";
  EXPECT_FALSE(Waiting("two"));
  Finish();
  for (const Message& m : out_.All()) {
    EXPECT_TRUE(m.id == "3") << m.line;
  }
}

// With a progress token a long poll reports the seconds waited against its timeout, rising,
// and nothing after its reply; without one it reports nothing.
TEST_F(ServerTest, LongPollsReportProgress) {
  Start({.progress_every = 20ms});
  feed_.Line(Call("1", "wait_for_message", R"({"identity_id":"one","timeout_seconds":30})",
                  R"({"progressToken":"tok"})"));
  feed_.Line(Call("2", "wait_for_message", R"({"identity_id":"two"})"));
  AwaitWaiting("one");
  AwaitWaiting("two");
  auto progress = [](const Message& m) { return m.method == "\"notifications/progress\""; };
  std::size_t third = 0;
  for (int i = 0; i < 3; ++i) {
    out_.WaitFor(progress, third);
    third = out_.Count();
  }
  Release("one");
  Release("two");
  out_.Reply("1");
  out_.Reply("2");
  Finish();
  double last = 0;
  bool replied = false;
  int seen = 0;
  for (const Message& m : out_.All()) {
    if (m.id == "1") {
      replied = true;
    }
    if (!progress(m)) {
      continue;
    }
    ++seen;
    EXPECT_FALSE(replied) << "progress after the reply: " << m.line;
    EXPECT_EQ(m.token, "\"tok\"");
    EXPECT_EQ(m.total, "30");
    double now = std::stod(m.progress);
    EXPECT_GT(now, last) << m.line;
    last = now;
  }
  EXPECT_GE(seen, 3);
}

// Log messages go out once the client sets a level, from that level up.
TEST_F(ServerTest, LogMessagesFollowTheLevelAsked) {
  Start();
  auto log = [](const Message& m) { return m.method == "\"notifications/message\""; };
  feed_.Line(Call("1", "get_identity", R"({"identity_id":"abc"})"));
  out_.Reply("1");
  feed_.Line(R"({"jsonrpc":"2.0","id":2,"method":"logging/setLevel","params":{"level":"debug"}})");
  out_.Reply("2");
  feed_.Line(Call("3", "get_identity", R"({"identity_id":"abc"})"));
  feed_.Line("not json");
  Message done = out_.WaitFor([&](const Message& m) {
    return log(m) && m.line.find("request 3 (get_identity) done") != std::string::npos;
  });
  EXPECT_NE(done.line.find(R"("level":"debug","logger":"keld")"), std::string::npos) << done.line;
  out_.WaitFor([&](const Message& m) {
    return log(m) && m.line.find(R"("level":"warning")") != std::string::npos;
  });
  feed_.Line(R"({"jsonrpc":"2.0","id":4,"method":"logging/setLevel","params":{"level":"error"}})");
  out_.Reply("4");
  std::size_t quiet_from = out_.Count();
  feed_.Line(Call("5", "get_identity", R"({"identity_id":"abc"})"));
  feed_.Line("still not json");
  feed_.Line(Ping("6"));
  out_.Reply("5");
  out_.Reply("6");
  std::vector<Message> all = out_.All();
  int logs_before = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (log(all[i])) {
      EXPECT_LT(i, quiet_from) << all[i].line;
      EXPECT_EQ(all[i].line.find("request 1 "), std::string::npos) << "logged before asked";
      ++logs_before;
    }
  }
  EXPECT_EQ(logs_before, 2);
}

// The end of the input ends the session even with a call in flight, which goes unanswered.
TEST_F(ServerTest, EndOfInputCancelsWhatIsInFlight) {
  Start();
  feed_.Line(Call("1", "wait_for_message", R"({"identity_id":"one"})"));
  AwaitWaiting("one");
  Finish();
  EXPECT_EQ(out_.Count(), 0u);
}

}  // namespace
}  // namespace keld::mcp
