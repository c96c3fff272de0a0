/*
 * Checks device login at two levels: the request functions send real HTTP to loopback servers,
 * while the polling loop runs on a fake clock, so minutes of waiting take no real time. In the
 * loop tests a test fills a queue of replies and runs the loop; each sleep moves the clock, and
 * each token request records when it came and how much time it was given before taking the next
 * reply. Those records live in the fixture and build up over the runs of one test, so a test that
 * loops over cases must reset whatever it compares.
 */
#include "api/device_login.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace keld::api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CannedServer;
using testing::ClosedPort;
using testing::LoopbackServer;
using testing::SilentListener;

TEST(ServiceRoot, RemovesOnlyATrailingApi) {
  struct Case {
    std::string url, want;
  };
  // The suffix must match exactly: a final slash or a longer last segment leaves the URL alone,
  // "/api" by itself becomes empty, and "api" without its slash stays.
  const Case cases[] = {
      {"https://korvane.ai/api", "https://korvane.ai"},
      {"https://korvane.ai", "https://korvane.ai"},
      {"https://korvane.ai/api/", "https://korvane.ai/api/"},
      {"http://h/v1/api", "http://h/v1"},
      {"http://h/apix", "http://h/apix"},
      {"/api", ""},
      {"api", "api"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceRoot(c.url), c.want) << c.url;
  }
}

TEST(ApprovalURL, TheCodeIsPercentEncoded) {
  struct Case {
    std::string code, want;
  };
  // This is form-style query encoding, so a space becomes "+" and not "%20". Encoding goes byte by
  // byte: the two UTF-8 bytes C3 A9 give "%C3%A9". An empty code still leaves "code=" in the URL.
  const Case cases[] = {
      {"ABCD-1234", "https://korvane.ai/device?code=ABCD-1234"},
      {"AB CD", "https://korvane.ai/device?code=AB+CD"},
      {"A&x=1#f", "https://korvane.ai/device?code=A%26x%3D1%23f"},
      {"A\nB\x1b", "https://korvane.ai/device?code=A%0AB%1B"},
      {"\xc3\xa9/?%", "https://korvane.ai/device?code=%C3%A9%2F%3F%25"},
      {"", "https://korvane.ai/device?code="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApprovalURL("https://korvane.ai/device", c.code), c.want) << c.code;
  }
}

TEST(DeviceRequests, BothAreBareJSONPosts) {
  LoopbackServer server([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/cli/device") {
      res.set_content(R"({"device_code":"dc-1","user_code":"AB-12","verification_url":"u",)"
                      R"("expires_in":600,"interval":5})",
                      "application/json");
    } else {
      // A 400 must still come back as a reply with its status and body: RequestToken judges
      // neither, because PollForKey needs the error name to tell waiting from refusal.
      res.status = 400;
      res.set_content(R"({"error":"authorization_pending"})", "application/json");
    }
  });
  auto device = RequestDeviceCode(server.URL());
  ASSERT_TRUE(device) << device.error().text();
  EXPECT_EQ(device->DeviceCode, "dc-1");
  EXPECT_EQ(device->UserCode, "AB-12");
  EXPECT_EQ(device->ExpiresIn, 600);
  EXPECT_EQ(device->Interval, 5);
  auto token = RequestToken(server.URL(), device->DeviceCode, 10s);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->status, 400);
  EXPECT_EQ(token->body, R"({"error":"authorization_pending"})");

  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/cli/device");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].target, "/api/cli/token");
  EXPECT_EQ(seen[1].body, R"({"device_code":"dc-1"})");
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.Header("Content-Type"), "application/json");
    EXPECT_FALSE(s.HasHeader("Authorization"));
    EXPECT_FALSE(s.HasHeader("User-Agent"));
  }
}

TEST(DeviceRequests, DeviceCodeFailuresNameTheirStep) {
  struct Case {
    std::string name;
    std::string reply;  // raw bytes; empty: nobody listens
    std::string want;   // the error's text, or its start when it ends with ": "
  };
  // The last two cases reach the same prefix by different routes. "oops" arrives whole and fails
  // in the JSON reader, while the last reply promises far more bytes than it sends, so the
  // transport fails while reading.
  const Case cases[] = {
      {"refused", "", "failed to connect to KORVANE: "},
      {"status", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n\r\n{}",
       "server error (HTTP 503)"},
      {"not JSON", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\noops", "invalid server response: "},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n{}",
       "invalid server response: "},
  };
  for (const Case& c : cases) {
    // Held outside the `if` so that a started server lives until the end of the iteration, past
    // the request made to it; the "refused" case leaves it empty and keeps the closed port's URL.
    std::optional<CannedServer> server;
    std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort());
    if (!c.reply.empty()) {
      url = server.emplace(c.reply).URL();
    }
    auto device = RequestDeviceCode(url);
    ASSERT_FALSE(device) << c.name;
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(device.error().text().starts_with(c.want))
          << c.name << ": " << device.error().text();
      // Longer than the prefix means that the underlying cause was appended.
      EXPECT_GT(device.error().text().size(), c.want.size()) << c.name;
    } else {
      EXPECT_EQ(device.error().text(), c.want) << c.name;
    }
  }
}

TEST(DeviceRequests, ATokenReplyIsCutAndBoundedByTheTimeLeft) {
  LoopbackServer big([](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    // 100 bytes over the limit, so the 4196-byte body must come back as its first 4096 bytes.
    res.set_content(std::string(kTokenReplyLimit + 100, 'x'), "text/plain");
  });
  auto cut = RequestToken(big.URL(), "dc", 10s);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 403);
  EXPECT_EQ(cut->body, std::string(kTokenReplyLimit, 'x'));

  // No reply at all: nobody listening, or a server that never answers within the time left.
  EXPECT_FALSE(RequestToken("http://127.0.0.1:" + std::to_string(ClosedPort()), "dc", 10s));
  SilentListener silent;
  auto start = Clock::now();
  EXPECT_FALSE(RequestToken(silent.URL(), "dc", 200ms));
  // The bound is loose so that a slow machine passes, yet a request that ignored the 200 ms and
  // waited the full 30 seconds would still fail here.
  EXPECT_LT(Clock::now() - start, kDeviceRequestLimit) << "the time left bounds the request";
}

// A fake clock that only moves when the loop sleeps, and a queue of token replies.
class PollFixture : public ::testing::Test {
 protected:
  // The callbacks capture `this`, so the returned PollDeps must not outlive the fixture. A token
  // request leaves the clock alone, so it takes no time here.
  PollDeps Deps() {
    return PollDeps{
        .now = [this] { return now_; },
        .sleep =
            [this](Clock::duration d) {
              sleeps_.push_back(d);
              now_ += d;
            },
        .request_token = [this](Clock::duration time_left) -> std::optional<TokenReply> {
          poll_times_.push_back(now_ - start_);
          time_left_.push_back(time_left);
          // An empty queue answers "pending" for ever, so a test that runs to the deadline need
          // not know how many polls will happen.
          if (replies_.empty()) {
            return TokenReply{400, R"({"error":"authorization_pending"})"};
          }
          auto r = replies_.front();
          replies_.pop_front();
          return r;
        },
    };
  }
  Result<std::string> Run(std::int64_t interval, std::int64_t expires_in) {
    return PollForKey(interval, expires_in, 1s, Deps());
  }

  // Must stay declared before `now_`, which is initialised from it: members are initialised in
  // declaration order.
  Clock::time_point start_ = Clock::time_point(1000h);
  Clock::time_point now_ = start_;
  std::vector<Clock::duration> sleeps_;
  // Offsets from `start_`, not from the start of the current run.
  std::vector<Clock::duration> poll_times_;
  std::vector<Clock::duration> time_left_;
  // A queued nullopt stands for a request that got no reply, unlike an empty queue, which answers
  // "pending".
  std::deque<std::optional<TokenReply>> replies_;
};

const TokenReply kPending{400, R"({"error":"authorization_pending","message":"wait"})"};
const TokenReply kGranted{200, R"({"api_key":"kv_live_0123456789abcdef"})"};

TEST_F(PollFixture, IntervalBelowThreeBecomesFive) {
  struct Case {
    std::int64_t interval;
    Clock::duration want;
  };
  const Case cases[] = {{0, 5s}, {1, 5s}, {2, 5s}, {-7, 5s}, {3, 3s}, {10, 10s}};
  for (const auto& c : cases) {
    // The clock may run on from case to case, since PollForKey counts its deadline from the time
    // at which it is called.
    sleeps_.clear();
    replies_ = {kPending, kGranted};
    auto key = Run(c.interval, 600);
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(*key, "kv_live_0123456789abcdef");
    // Two polls take two sleeps, because the loop waits a full interval before its first poll as
    // well.
    EXPECT_EQ(sleeps_, (std::vector<Clock::duration>{c.want, c.want})) << c.interval;
  }
}

TEST_F(PollFixture, SlowDownAddsFiveSecondsToThisAndEveryLaterPoll) {
  const TokenReply slow{429, R"({"error":"slow_down","message":"too fast"})"};
  replies_ = {kPending, slow, kPending, slow, kPending, kGranted};
  auto key = Run(5, 600);
  ASSERT_TRUE(key) << key.error().text();
  // The second and fourth replies are "slow_down", so the step grows from 5 to 10 after the second
  // poll and to 15 after the fourth; the "pending" replies between them do not set it back.
  EXPECT_EQ(sleeps_, (std::vector<Clock::duration>{5s, 5s, 10s, 10s, 15s, 15s}));
}

TEST_F(PollFixture, UnitScalesIntervalAndLifetime) {
  replies_ = {kPending, kPending, kPending};
  // Interval 1 is first raised to 5 units, giving 5 × 2 ms = 10 ms; the lifetime is 12 × 2 ms = 24
  // ms.
  auto key = PollForKey(1, 12, 2ms, Deps());
  ASSERT_FALSE(key);
  // Polls at 10 and 20 ms; the third wait ends at the 24 ms deadline.
  EXPECT_EQ(poll_times_, (std::vector<Clock::duration>{10ms, 20ms}));
  EXPECT_EQ(sleeps_, (std::vector<Clock::duration>{10ms, 10ms, 4ms}));
}

TEST_F(PollFixture, NothingOutlastsTheDeadline) {
  struct Case {
    std::int64_t interval, expires_in;
    std::vector<Clock::duration> sleeps, polls, time_left;
  };
  // In the second case the second sleep lands exactly on the deadline, which already counts as
  // expired, so the poll due at 10 s is not sent. The huge intervals are capped at 1,000,000,000
  // units before the multiplication, and the wait is then cut to the lifetime.
  const Case cases[] = {
      // The last wait is cut at the deadline, and no poll follows it.
      {5, 12, {5s, 5s, 2s}, {5s, 10s}, {7s, 2s}},
      {5, 10, {5s, 5s}, {5s}, {5s}},
      // However long an interval the service asks for.
      {INT64_MAX, 600, {600s}, {}, {}},
      {1'000'000'000, 30, {30s}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval) + " / " + std::to_string(c.expires_in));
    // Rewound because the elapsed time and the poll times below are measured from `start_`.
    now_ = start_;
    sleeps_.clear();
    poll_times_.clear();
    time_left_.clear();
    auto key = Run(c.interval, c.expires_in);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text(), "timed out waiting for approval — run `keld auth login` again");
    EXPECT_EQ(now_ - start_, std::chrono::seconds(c.expires_in))
        << "the error comes at the deadline";
    EXPECT_EQ(sleeps_, c.sleeps);
    EXPECT_EQ(poll_times_, c.polls);
    // Each request may take only the time left.
    EXPECT_EQ(time_left_, c.time_left);
  }
}

TEST_F(PollFixture, NoLifetimeMeansNoPoll) {
  // A negative lifetime is clamped to zero, so the deadline equals the current time and the loop
  // ends before its first sleep.
  for (std::int64_t expires_in : {0, -5}) {
    auto key = Run(5, expires_in);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text(), "timed out waiting for approval — run `keld auth login` again");
  }
  EXPECT_TRUE(poll_times_.empty());
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(PollFixture, MissingRepliesAreRetriedSilently) {
  replies_ = {std::nullopt, std::nullopt, kGranted};
  auto key = Run(5, 600);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(poll_times_.size(), 3u);
}

TEST_F(PollFixture, Failures) {
  struct Case {
    TokenReply reply;
    std::string want;
    bool prefix_only = false;  // the reader's own error follows
  };
  // Apart from "expired_token", these refusals quote the service's message, whatever the error
  // name or status. An HTML body leaves that message empty, so the text stops after the colon.
  // With status 200, a missing key reads as an empty one, while a number in its place is an error
  // from the reader.
  const Case cases[] = {
      {{400, R"({"error":"expired_token","message":"gone"})"},
       "device code expired — run `keld auth login` again"},
      {{403, R"({"error":"access_denied","message":"The user said no"})"},
       "authorization failed: The user said no"},
      {{400, R"({"error":"weird","message":"what"})"}, "authorization failed: what"},
      {{400, R"({"message":"no code"})"}, "authorization failed: no code"},
      {{500, "<html><body>Internal Server Error</body></html>"}, "authorization failed: "},
      {{400, R"({"error":"access_denied"})"}, "authorization failed: "},
      {{200, R"({"api_key":""})"}, "invalid token response: empty API key"},
      {{200, R"({})"}, "invalid token response: empty API key"},
      {{200, R"({"api_key":42})"}, "invalid token response: ", true},
      {{200, "not json"}, "invalid token response: ", true},
  };
  for (const auto& c : cases) {
    // The granted reply behind the failure is bait: a loop that polled on would return a key and
    // fail the next assertion.
    replies_ = {kPending, c.reply, kGranted};
    poll_times_.clear();
    auto key = Run(5, 600);
    ASSERT_FALSE(key) << c.reply.body;
    if (c.prefix_only) {
      EXPECT_TRUE(key.error().text().starts_with(c.want)) << key.error().text();
      EXPECT_GT(key.error().text().size(), c.want.size());
    } else {
      EXPECT_EQ(key.error().text(), c.want) << c.reply.body;
    }
    EXPECT_EQ(poll_times_.size(), 2u) << "polling must stop at the failure";
  }
}

}  // namespace
}  // namespace keld::api
