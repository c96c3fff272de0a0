#include "sandbox/http/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sandbox/http/raw_client.h"

namespace keld::sandbox::http {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A listener in-process on a free port, with time limits short enough to watch them act. It
// echoes what it read of each request, except /wait, a long poll on `shared_`. Each test runs with
// one serving thread (no strands) and with two.
class ListenerTest : public ::testing::TestWithParam<int> {
 protected:
  struct Shared {
    std::mutex mu;
    std::function<void()> wake;  // the parked poll's, while it is parked
    bool ready = false;
    int drops = 0;
  };

  static Limits Short() {
    Limits l;
    l.head_time = 400ms;
    l.body_time = 400ms;
    l.idle_time = 400ms;
    l.max_connections = 4;
    return l;
  }

  ListenerTest() : listener_([s = shared_](Request& req) { return Handle(s, req); }, Short()) {}

  static Answer Handle(const std::shared_ptr<Shared>& s, const Request& req) {
    if (req.path == "/headers") {
      return Reply{
          201, "text/plain", "b", {{"x-b", "2"}, {"Allow", "GET"}, {"X-A", "1"}, {"x-a", "0"}}};
    }
    if (req.path != "/wait") {
      return Reply{200,
                   "text/plain",
                   req.method + " " + req.path + " " + std::to_string(req.body.size()) + " " +
                       std::string(req.Header("X-Tag")),
                   {}};
    }
    LongPoll poll;
    poll.timeout = std::chrono::milliseconds(std::stoi(req.Param("ms")));
    poll.look = [s](Last last, std::function<void()> wake) -> std::optional<Reply> {
      std::lock_guard lock(s->mu);
      s->wake = nullptr;  // a wake is kept for one look at most
      if (s->ready || last == Last::kYes) {
        return Reply{200, "text/plain", s->ready ? "ready" : "timed out", {}};
      }
      s->wake = std::move(wake);
      return std::nullopt;
    };
    poll.drop = [s] {
      std::lock_guard lock(s->mu);
      s->wake = nullptr;
      ++s->drops;
    };
    return poll;
  }

  void SetUp() override {
    ASSERT_TRUE(listener_.Bind("127.0.0.1", 0).has_value());
    thread_ = std::thread([this] { listener_.Run(GetParam()); });
  }
  void TearDown() override {
    listener_.Stop();
    thread_.join();
  }

  int port() const { return listener_.port(); }

  void AwaitConnections(std::size_t n) {
    while (listener_.connections() != n) {
      std::this_thread::sleep_for(1ms);
    }
  }
  bool Parked() {
    std::lock_guard lock(shared_->mu);
    return shared_->wake != nullptr;
  }
  void AwaitParked() {
    while (!Parked()) {
      std::this_thread::sleep_for(1ms);
    }
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  Listener listener_;
  std::thread thread_;
};

std::string Headers(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "X-" + std::to_string(i) + ": v\r\n";
  }
  return out;
}

TEST_P(ListenerTest, EachBreachGetsItsJSON4xxAndTheConnectionCloses) {
  const std::string huge_chunk = std::string("200000\r\n") + std::string(0x200000, 'a') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"head over 64 KiB", "GET / HTTP/1.1\r\nX-Big: " + std::string(70'000, 'a') + "\r\n\r\n", 431,
       "headers_too_large"},
      {"head over 64 KiB in many lines",
       "GET / HTTP/1.1\r\n" + Headers(90) + "X-Big: " + std::string(65'000, 'a') + "\r\n\r\n", 431,
       "headers_too_large"},
      {"101 header lines", "GET / HTTP/1.1\r\n" + Headers(101) + "\r\n", 431, "headers_too_large"},
      {"line without a colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400, "bad_request"},
      {"no request line", "GARBAGE\r\n\r\n", 400, "bad_request"},
      {"Content-Length not a number", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400,
       "bad_request"},
      {"Content-Length negative", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400,
       "bad_request"},
      {"two different Content-Lengths",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400, "bad_request"},
      {"Content-Length and chunked",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
       "bad_request"},
      {"chunked and Content-Length",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", 400,
       "bad_request"},
      {"a coding other than chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc", 400,
       "bad_request"},
      {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
       "bad_request"},
      {"declared body over 1 MiB", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 413,
       "payload_too_large"},
      {"GET with a body over 1 MiB", "GET / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", 413,
       "payload_too_large"},
      {"chunked body over 1 MiB",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + huge_chunk + "0\r\n\r\n", 413,
       "payload_too_large"},
      {"chunked PRI", "PRI /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + huge_chunk, 413,
       "payload_too_large"},
      {"a target that does not decode", "GET /a%zz HTTP/1.1\r\n\r\n", 400, "bad_request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(port());
    ASSERT_TRUE(conn.ok());
    conn.Send(c.request);
    std::string reply = conn.Reply();
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 " + std::to_string(c.status) + " "));
    EXPECT_THAT(reply, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_THAT(reply, HasSubstr("\r\nContent-Type: application/json\r\n"));
    EXPECT_THAT(reply, HasSubstr(std::string(R"({"error":")") + c.code + "\",\"message\":\""));
    EXPECT_TRUE(conn.Closed(5s)) << "the connection stays open";
  }
  // The server lives on.
  EXPECT_THAT(Raw(port(), "GET /after HTTP/1.1\r\n\r\n"), EndsWith("GET /after 0 "));
}

TEST_P(ListenerTest, LimitsAreInclusive) {
  std::string body(1024 * 1024, 'b');
  std::string reply =
      Raw(port(),
          "PUT /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_THAT(reply, EndsWith("PUT /x 1048576 "));
  EXPECT_THAT(Raw(port(), "GET / HTTP/1.1\r\n" + Headers(99) + "X-Tag: last\r\n\r\n"),
              EndsWith("GET / 0 last"));
  // Equal lengths, twice, say the same thing.
  EXPECT_THAT(Raw(port(), "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab"),
              EndsWith("POST / 2 "));
}

TEST_P(ListenerTest, KeepAliveAndPipelining) {
  RawConn conn(port());
  conn.Send("GET /one HTTP/1.1\r\nX-Tag: 1\r\n\r\n");
  EXPECT_THAT(conn.Reply(), EndsWith("GET /one 0 1"));
  // Two requests in one write, the second with a chunked body.
  conn.Send(
      "POST /two HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
      "POST /three HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n");
  std::string two = conn.Reply();
  EXPECT_THAT(two, Not(HasSubstr("Connection:")));
  EXPECT_THAT(two, EndsWith("POST /two 3 "));
  EXPECT_THAT(conn.Reply(), EndsWith("POST /three 3 "));
  // A client that asks for the close gets it.
  conn.Send("GET /four HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(conn.Reply(), HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_TRUE(conn.Closed(5s));
}

// The reply's bytes: headers in name order without regard to case (equal names as the route gave
// them), the front's own among them.
TEST_P(ListenerTest, ReplyHeadersAreInNameOrder) {
  const std::string tail = "Content-Type: text/plain\r\nX-A: 1\r\nx-a: 0\r\nx-b: 2\r\n\r\n";
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"GET /headers HTTP/1.1\r\n\r\n",
       "HTTP/1.1 201 Created\r\nAllow: GET\r\nContent-Length: 1\r\n" + tail + "b"},
      {"GET /headers HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.1 201 Created\r\nAllow: GET\r\nConnection: keep-alive\r\nContent-Length: 1\r\n" +
           tail + "b"},
      {"HEAD /headers HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 201 Created\r\nAllow: GET\r\nConnection: close\r\nContent-Length: 1\r\n" + tail},
  };
  for (const Case& c : cases) {
    RawConn conn(port());
    conn.Send(c.request);
    // A reply to HEAD has no body, whatever its Content-Length says.
    EXPECT_EQ(c.request.starts_with("HEAD") ? conn.Until("\r\n\r\n") : conn.Reply(), c.reply)
        << c.request;
  }
}

TEST_P(ListenerTest, ExpectContinueGetsTheInterimReply) {
  RawConn conn(port());
  conn.Send("POST /up HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(conn.Reply(), "HTTP/1.1 100 Continue\r\n\r\n");
  conn.Send("hello");
  EXPECT_THAT(conn.Reply(), EndsWith("POST /up 5 "));
}

TEST_P(ListenerTest, RangeIsIgnored) {
  std::string reply = Raw(port(), "GET /r HTTP/1.1\r\nRange: bytes=0-1,2-3,4-5\r\n\r\n");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(reply, Not(HasSubstr("Content-Range")));
  EXPECT_THAT(reply, EndsWith("GET /r 0 "));
}

TEST_P(ListenerTest, SlowClientsGet408AndIdleOnesAreClosed) {
  // A head sent a byte at a time, each well within the read, never whole within the limit.
  RawConn slow(port());
  slow.Send("GET / HTTP/1.1\r\n");
  std::string reply;
  for (int i = 0; i < 400 && reply.empty(); ++i) {
    slow.Send("X");
    reply = slow.Reply(50ms);
  }
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 408 Request Timeout\r\n"));
  EXPECT_THAT(reply, HasSubstr(R"({"error":"request_timeout")"));
  EXPECT_TRUE(slow.Closed(5s));

  // A body that stops coming.
  RawConn stalled(port());
  stalled.Send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_THAT(stalled.Reply(), StartsWith("HTTP/1.1 408 Request Timeout\r\n"));
  EXPECT_TRUE(stalled.Closed(5s));

  // A kept-alive connection with nothing more to say is closed without a word, as is one that
  // never says anything.
  RawConn idle(port()), silent(port());
  idle.Send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_THAT(idle.Reply(), StartsWith("HTTP/1.1 200"));
  std::string rest = "unset";
  EXPECT_TRUE(idle.Closed(5s, &rest));
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(silent.Closed(5s, &rest));
  EXPECT_EQ(rest, "");
}

TEST_P(ListenerTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  // Parked polls: held open however slowly this runs, as no idle limit applies to them.
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConn>(port()));
    held.back()->Send("GET /wait?ms=3600000 HTTP/1.1\r\n\r\n");
  }
  AwaitConnections(4);
  RawConn refused(port());
  ASSERT_TRUE(refused.ok());  // accepted by the kernel, then closed by the server
  refused.Send("GET / HTTP/1.1\r\n\r\n");
  std::string rest;
  EXPECT_TRUE(refused.Closed(5s, &rest));
  EXPECT_EQ(rest, "");
  held.pop_back();
  AwaitConnections(3);
  EXPECT_THAT(Raw(port(), "GET /again HTTP/1.1\r\n\r\n"), EndsWith("GET /again 0 "));
}

// A long poll at the front: parked without a thread, answered on wake, on time-out, and
// forgotten when its client goes away.
TEST_P(ListenerTest, LongPollWokenTimedOutOrDropped) {
  // Woken: the answer comes on the same connection, which then serves the next request.
  RawConn woken(port());
  woken.Send("GET /wait?ms=3600000 HTTP/1.1\r\n\r\n");
  AwaitParked();
  std::function<void()> wake;
  {
    std::lock_guard lock(shared_->mu);
    shared_->ready = true;
    wake = std::move(shared_->wake);
  }
  wake();
  EXPECT_THAT(woken.Reply(), EndsWith("\r\n\r\nready"));
  shared_->ready = false;

  // Timed out: the last look answers.
  woken.Send("GET /wait?ms=50 HTTP/1.1\r\n\r\n");
  EXPECT_THAT(woken.Reply(), EndsWith("\r\n\r\ntimed out"));

  // Dropped: a client that goes away takes its waiter with it.
  {
    RawConn gone(port());
    gone.Send("GET /wait?ms=3600000 HTTP/1.1\r\n\r\n");
    AwaitParked();
  }
  while (Parked()) {
    std::this_thread::sleep_for(1ms);
  }
  std::lock_guard lock(shared_->mu);
  EXPECT_EQ(shared_->drops, 1);
}

TEST_P(ListenerTest, StoppingGivesParkedPollsTheirLastLook) {
  RawConn conn(port());
  conn.Send("GET /wait?ms=3600000 HTTP/1.1\r\n\r\n");
  AwaitParked();
  listener_.Stop();
  std::string reply = conn.Reply();
  EXPECT_THAT(reply, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_THAT(reply, EndsWith("\r\n\r\ntimed out"));
  EXPECT_TRUE(conn.Closed(5s));
}

INSTANTIATE_TEST_SUITE_P(Threads, ListenerTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace keld::sandbox::http
