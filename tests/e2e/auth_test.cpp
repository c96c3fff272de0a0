// keld auth login, status and logout against a loopback device-authorization service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/harness.h"
#include "e2e/unprivileged.h"

namespace keld::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "kv_live_0123456789abcdef";
// Lifetimes and intervals are counted in poll units. With KELD_POLL_UNIT_MS at 1, as Env sets it,
// 600 units are 0.6 seconds, so a login that never ends its polling still stops quickly.
constexpr const char* kDevice =
    R"({"device_code":"dc-1","user_code":"ABCD-1234",)"
    R"("verification_url":"https://korvane.test/device","expires_in":600,"interval":1})";
// The verification URL with the user code added as the "code" parameter; it is both printed and
// handed to the opener.
constexpr const char* kApproval = "https://korvane.test/device?code=ABCD-1234";
// Served with status 400, yet it is the one answer that means "ask again" and not a failure.
constexpr const char* kPending = R"({"error":"authorization_pending","message":"waiting"})";
constexpr const char* kGranted = R"({"api_key":"kv_live_0123456789abcdef"})";
constexpr const char* kTimedOut =
    "✗ timed out waiting for approval — run `keld auth login` again\n";

// The plain presentation up to the polling, for a reply like kDevice.
std::string PlainIntro(const std::string& browser_line) {
  return std::string("\n  Authorize this device\n\n") + "  Your one-time code:  ABCD-1234\n\n" +
         "  Open: " + kApproval + "\n\n" + "  " + browser_line + "\n\n" +
         "  Waiting for approval...";
}

// Starts with a line break because the intro leaves the cursor behind "Waiting for approval...".
// The key is shown as its first 12 and last 4 characters.
const std::string kSuccessTail =
    "\r\n✓ Authenticated successfully\n"
    "  Key           kv_live_0123...cdef\n"
    "  Saved to      ~/.config/keld/config.json\n";

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A device-authorization service: a fixed device reply, then token replies in turn (the last one
// repeats). Records every request.
class LoginFixture : public ::testing::Test {
 protected:
  void Serve(int device_status, std::string device_body,
             std::vector<std::pair<int, std::string>> tokens) {
    svc_ = std::make_unique<LoopbackServer>();  // a fresh service, so requests are counted afresh
    svc_->Reply("POST", ".*/cli/device", device_status, std::move(device_body));
    // The handler runs long after Serve has returned, so it shares ownership of the replies and of
    // the counter and does not refer to locals.
    auto replies = std::make_shared<std::vector<std::pair<int, std::string>>>(std::move(tokens));
    auto next = std::make_shared<std::size_t>(0);
    svc_->On("POST", ".*/cli/token",
             [replies, next](const httplib::Request&, httplib::Response& res) {
               // The index stops at the last reply: with two replies, requests one to four get 0,
               // 1, 1, 1. The list must not be empty, since size() - 1 would then wrap around to a
               // huge index.
               const auto& [status, body] = (*replies)[std::min(*next, replies->size() - 1)];
               ++*next;
               res.status = status;
               // A body that starts with "<" is sent as HTML, like an error page from a web
               // server.
               res.set_content(body, body.starts_with("<") ? "text/html" : "application/json");
             });
  }

  // A directory on PATH with a stand-in for xdg-open that records its arguments and makes noise
  // on its standard streams (which must not reach keld's).
  std::string FakeOpener() {
    std::string dir = home_.path() + "/bin";
    fs::create_directories(dir);
    std::string script = dir + "/xdg-open";
    // The script writes the argument count and then one argument per line. It writes to a
    // temporary name and renames it, so once "opened" exists it is complete.
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo NOISE; echo NOISE >&2\n"
                             "printf '%s\\n' \"$#\" \"$@\" > \"$HOME/opened.tmp\"\n"
                             "mv \"$HOME/opened.tmp\" \"$HOME/opened\"\n";
    // Without the execute bit a search of PATH could not start the script.
    chmod(script.c_str(), 0755);
    return dir + ":/usr/bin:/bin";
  }

  // What the stand-in opener was started with ("count\nargs...\n"), once it has run.
  std::string Opened() {
    std::string path = home_.path() + "/opened";
    // The opener runs on its own and may finish after keld does, so this waits for the file, at
    // most 1000 times 10 ms, or 10 seconds. If it never appears the result is an empty string.
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadFile(path);
  }

  // The default PATH names a directory that does not exist, so no opener is found and the login
  // asks the user to open the URL. No key is set here, because a login must work without one.
  std::map<std::string, std::string> Env(std::string path = "/nonexistent") {
    return {{"KORVANE_API_URL", svc_->APIURL()}, {"KELD_POLL_UNIT_MS", "1"}, {"PATH", path}};
  }

  // Matches on the end of the path, so it works whatever base path the service was reached under.
  std::vector<SeenRequest> Requests(const std::string& suffix) const {
    std::vector<SeenRequest> out;
    for (auto& r : svc_->Requests()) {
      if (r.path.ends_with(suffix)) {
        out.push_back(r);
      }
    }
    return out;
  }

  // Null until Serve or the test itself sets it. Env and Requests dereference it, so they must
  // come after that.
  std::unique_ptr<LoopbackServer> svc_;
  TempHome home_;
};

TEST_F(LoginFixture, ExistingKeyKeptUnlessTheAnswerIsY) {
  Serve(200, kDevice, {{200, kGranted}});
  struct Case {
    std::string key, masked, input;
  };
  // An empty input is the end of input, which counts as no. "yes" and "n y" also keep the key:
  // only a single y, with spaces around it ignored, replaces it. A key of 13 characters shows just
  // its last 4, and one of 8 shows none.
  const Case cases[] = {
      {"kv_old_key_000000001111", "kv_old_key_0...1111", ""},
      {"kv_old_key_000000001111", "kv_old_key_0...1111", "\n"},
      {"kv_old_key_000000001111", "kv_old_key_0...1111", "yes\n"},
      {"kv_old_key_000000001111", "kv_old_key_0...1111", "  n y\n"},
      {"kv_short_1234", "...1234", "N\n"},  // too short for 12 + 4: never shown whole
      {"kv_short", "****", "\n"},
  };
  for (const auto& c : cases) {
    std::string config = "{\n  \"api_key\": \"" + c.key + "\",\n  \"defaults\": {}\n}";
    home_.WriteConfig(config);
    RunResult r = RunKeld({"auth", "login"}, home_.path(), Env(), c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    // The typed answer does not appear in the output, so the line break after the prompt is keld's
    // own.
    EXPECT_EQ(r.out, "  Existing key: " + c.masked +
                         "\n  Replace with a new key? [y/N]: \n✓ Keeping existing key\n")
        << c.input;
    EXPECT_EQ(r.err, "");
    // Compared byte for byte: keeping the key must not even rewrite the file in another layout.
    EXPECT_EQ(home_.ReadConfig(), config);
  }
  // Neither a key from the option nor one from the environment is asked about.
  fs::remove(home_.ConfigFile());
  auto env = Env();
  env["KORVANE_API_KEY"] = "kv_env_key_1234567890";
  // No input is given here, so a question would have been answered with no and the login would
  // have stopped before its device request.
  RunResult r = RunKeld({"auth", "login", "--api-key", "kv_flag_1234567890"}, home_.path(), env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Existing key"), std::string::npos);
  // Counts the whole test, as Serve ran only once: the six runs that kept their key sent nothing,
  // and this one sent one request.
  EXPECT_EQ(Requests("/cli/device").size(), 1u);
}

TEST_F(LoginFixture, AnswerYReplacesTheKey) {
  Serve(200, kDevice, {{200, kGranted}});
  home_.WriteConfig(R"({"api_key": "kv_old_key_000000001111", "api_url": "http://kept/api"})");
  // A capital Y with leading spaces counts as consent too.
  RunResult r = RunKeld({"auth", "login"}, home_.path(), Env(), "  Y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The prompt has no line end of its own here; the one that opens the intro finishes its line.
  EXPECT_EQ(r.out, "  Existing key: kv_old_key_0...1111\n  Replace with a new key? [y/N]: " +
                       PlainIntro("Open the URL above in your browser") + kSuccessTail);
  // Without --api-url the stored URL stays as it was.
  EXPECT_EQ(home_.ReadConfig(),
            "{\n  \"api_key\": \"kv_live_0123456789abcdef\",\n  \"api_url\": \"http://kept/api\",\n"
            "  \"defaults\": {}\n}");
}

TEST_F(LoginFixture, DeviceFlowSucceeds) {
  // Two pending answers and then the key, so exactly three token requests are expected below.
  Serve(200, kDevice, {{400, kPending}, {400, kPending}, {200, kGranted}});
  RunResult r = RunKeld({"auth", "login"}, home_.path(), Env(FakeOpener()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, PlainIntro("Browser opened automatically") + kSuccessTail);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(home_.ReadConfig(),
            "{\n  \"api_key\": \"kv_live_0123456789abcdef\",\n  \"defaults\": {}\n}");
  // The opener gets the approval URL as its only argument, and its noise goes nowhere.
  EXPECT_EQ(Opened(), std::string("1\n") + kApproval + "\n");

  auto device = Requests("/cli/device");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].method, "POST");
  EXPECT_EQ(device[0].path, "/api/cli/device");
  EXPECT_EQ(device[0].body, "");
  EXPECT_EQ(device[0].Header("Content-Type"), "application/json");
  auto tokens = Requests("/cli/token");
  ASSERT_EQ(tokens.size(), 3u);
  for (const auto& t : tokens) {
    EXPECT_EQ(t.method, "POST");
    EXPECT_EQ(t.path, "/api/cli/token");
    // The token request names the device code from the first reply, not the user code that is
    // shown on screen.
    EXPECT_EQ(t.body, R"({"device_code":"dc-1"})");
    EXPECT_EQ(t.Header("Content-Type"), "application/json");
  }
  // Login is how a key is obtained, so neither the device nor the token requests may carry one.
  for (const auto& req : svc_->Requests()) {
    EXPECT_FALSE(req.HasHeader("Authorization"));
    EXPECT_NE(req.Header("User-Agent"), "keld-cli/1.0");
  }
}

TEST_F(LoginFixture, SlowDownKeepsPolling) {
  // slow_down comes with status 429 and still does not end the login: the poll after it gets the
  // pending answer and the third one the key.
  Serve(
      200, kDevice,
      {{429, R"({"error":"slow_down","message":"Slow down"})"}, {400, kPending}, {200, kGranted}});
  RunResult r = RunKeld({"auth", "login"}, home_.path(), Env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, PlainIntro("Open the URL above in your browser") + kSuccessTail);
  EXPECT_EQ(Requests("/cli/token").size(), 3u);
  EXPECT_NE(home_.ReadConfig().find(kKey), std::string::npos);
}

TEST_F(LoginFixture, FailuresEndTheLineThenReport) {
  struct Case {
    std::string name;
    std::string device;
    std::vector<std::pair<int, std::string>> tokens;
    std::string err;
    std::size_t polls;
  };
  // The reply has no expires_in, which then reads as zero: the code has expired before the first
  // poll, so that case expects a time-out and no token request.
  const std::string no_lifetime =
      R"({"device_code":"dc-1","user_code":"ABCD-1234","verification_url":"https://korvane.test/device","interval":1})";
  // Only the two codes with a wording of their own, pending and expired, are told apart by name;
  // other refusals show the service's message. An HTML page has no message to show, so nothing
  // follows the colon. A 200 with an empty key is still a failure.
  const Case cases[] = {
      {"expired",
       kDevice,
       {{400, kPending}, {400, R"({"error":"expired_token","message":"Expired"})"}},
       "✗ device code expired — run `keld auth login` again\n",
       2},
      {"denied",
       kDevice,
       {{403, R"({"error":"access_denied","message":"The user denied the request"})"}},
       "✗ authorization failed: The user denied the request\n",
       1},
      {"html 500",
       kDevice,
       {{500, "<html><body><h1>Internal Server Error</h1></body></html>"}},
       "✗ authorization failed: \n",
       1},
      {"empty key",
       kDevice,
       {{200, R"({"api_key":""})"}},
       "✗ invalid token response: empty API key\n",
       1},
      {"expires_in 0", no_lifetime, {{200, kGranted}}, kTimedOut, 0},
  };
  for (const auto& c : cases) {
    // Each case gets a new service, so polls counts that case's token requests alone.
    Serve(200, c.device, c.tokens);
    fs::remove_all(home_.path() + "/.config");
    RunResult r = RunKeld({"auth", "login"}, home_.path(), Env());
    EXPECT_EQ(r.status, 1) << c.name;
    // The single line break ends the waiting line on standard output, so the error on the other
    // stream starts on a line of its own.
    EXPECT_EQ(r.out, PlainIntro("Open the URL above in your browser") + "\n") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(Requests("/cli/token").size(), c.polls) << c.name;
    EXPECT_FALSE(fs::exists(home_.ConfigFile())) << c.name << ": nothing is saved";
  }
}

TEST_F(LoginFixture, PendingUntilTheCodeExpires) {
  // 30 units of 1 ms with a poll every 5: a handful of polls, then the time-out.
  Serve(
      200,
      R"({"device_code":"d","user_code":"ABCD-1234","verification_url":"https://korvane.test/device","expires_in":30,"interval":1})",
      {{400, kPending}});
  RunResult r = RunKeld({"auth", "login"}, home_.path(), Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kTimedOut);
  // Only a lower bound, because the number of polls that fit into 30 ms depends on the speed of
  // the machine.
  EXPECT_GE(Requests("/cli/token").size(), 1u);
}

TEST_F(LoginFixture, DeviceRequestFailures) {
  struct Case {
    int status;
    std::string body;
    std::string err_prefix;
  };
  // Status 200 alone is accepted: 201 fails although its body is a valid device reply. A body that
  // is not JSON and one with text where a number belongs both count as invalid.
  const Case cases[] = {
      {503, R"({"error":"down"})", "✗ server error (HTTP 503)\n"},
      {201, kDevice, "✗ server error (HTTP 201)\n"},
      {200, "<html>oops</html>", "✗ invalid server response: "},
      {200, R"({"device_code":"dc","expires_in":"soon"})", "✗ invalid server response: "},
  };
  for (const auto& c : cases) {
    LoopbackServer svc;
    svc.Reply("POST", ".*/cli/device", c.status, c.body);
    RunResult r = RunKeld({"auth", "login"}, home_.path(),
                          {{"KORVANE_API_URL", svc.APIURL()}, {"KELD_POLL_UNIT_MS", "1"}});
    EXPECT_EQ(r.status, 1) << c.body;
    EXPECT_EQ(r.out, "");
    // The invalid replies are compared by prefix because the parser's own explanation follows it.
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
    // One request in total: a failed device request is not repeated and no poll follows it.
    EXPECT_EQ(svc.Requests().size(), 1u);
  }
  // Nobody listening.
  RunResult r = RunKeld({"auth", "login"}, home_.path(), {{"KORVANE_API_URL", ClosedPortURL()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("✗ failed to connect to KORVANE: ")) << r.err;
}

TEST_F(LoginFixture, ServiceRootFromTheBaseURL) {
  Serve(200, kDevice, {{200, kGranted}});
  struct Case {
    std::string base, path;
  };
  // One "/api" at the very end of the base is dropped, and "/api/cli/device" is then added.
  // "/api/" ends in a slash, so nothing is dropped and the path becomes "/api//api/cli/device";
  // "/v2" is kept in front.
  const Case cases[] = {
      {"/api", "/api/cli/device"},
      {"", "/api/cli/device"},
      {"/api/", "/api//api/cli/device"},
      {"/v2", "/v2/api/cli/device"},
  };
  for (const auto& c : cases) {
    // The previous case saved its key. Left in place, it would bring up the question about
    // replacing it, and this run would stop there.
    fs::remove_all(home_.path() + "/.config");
    // All cases share one service, so the new request is found by comparing with the count from
    // before the run.
    std::size_t before = Requests("/cli/device").size();
    RunResult r = RunKeld({"auth", "login"}, home_.path(),
                          {{"KORVANE_API_URL", svc_->URL(c.base)}, {"KELD_POLL_UNIT_MS", "1"}});
    auto device = Requests("/cli/device");
    ASSERT_EQ(device.size(), before + 1) << c.base << r.err;
    EXPECT_EQ(device.back().path, c.path);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(LoginFixture, ApiUrlOptionIsSavedWithTheKey) {
  Serve(200, kDevice, {{200, kGranted}});
  home_.WriteConfig(R"({"api_url": "http://old/api", "defaults": {"country": "US"}})");
  // Three addresses compete: the stored one, the one in the environment and the option. The login
  // reaches the service only if the option wins.
  RunResult r = RunKeld({"auth", "login", "--api-url", svc_->APIURL()}, home_.path(),
                        {{"KELD_POLL_UNIT_MS", "1"}, {"KORVANE_API_URL", "http://unused/api"}});
  EXPECT_EQ(r.status, 0) << r.err;
  // The option's address replaces the stored one in the file, while the defaults beside it are
  // carried over.
  EXPECT_EQ(home_.ReadConfig(),
            "{\n  \"api_key\": \"kv_live_0123456789abcdef\",\n  \"api_url\": \"" + svc_->APIURL() +
                "\",\n  \"defaults\": {\n    \"country\": \"US\"\n  }\n}");
}

TEST_F(LoginFixture, OnlyWebURLsAreOpened) {
  Serve(
      200,
      R"({"device_code":"dc-1","user_code":"AB","verification_url":"file:///etc/passwd","expires_in":600,"interval":1})",
      {{200, kGranted}});
  // A working opener is on PATH, so it is the file: scheme alone that keeps it from being started.
  // The login goes on, since the user can still open the address by hand.
  RunResult r = RunKeld({"auth", "login"}, home_.path(), Env(FakeOpener()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find("  Open: file:///etc/passwd?code=AB\n\n  Open the URL above in your browser\n"),
      std::string::npos)
      << r.out;
}

TEST_F(LoginFixture, SaveFailureIsReportedAfterALineBreak) {
  Serve(200, kDevice, {{200, kGranted}});
  // A file where the configuration directory should be: loading finds nothing, saving fails.
  std::ofstream(home_.path() + "/.config") << "not a directory";
  RunResult r = RunKeld({"auth", "login"}, home_.path(), Env());
  EXPECT_EQ(r.status, 1);
  // The key had been granted, but the success lines must not appear when it could not be stored.
  EXPECT_EQ(r.out, PlainIntro("Open the URL above in your browser") + "\n");
  EXPECT_TRUE(r.err.starts_with("✗ save config: ")) << r.err;
}

TEST_F(LoginFixture, AFileThatCannotBeSavedOverIsRefusedBeforeAnyRequest) {
  Serve(200, kDevice, {{200, kGranted}});
  const std::string stored = R"({"api_key": "kv_keep_0123456789", "defaults": {"country": "US"}})";
  struct Case {
    const char* name;
    mode_t mode;
    std::string input, out;  // a key that can be read is asked about first
  };
  // An unreadable file gives no key to ask about, so its output is empty. The read-only files get
  // as far as the question, and it takes a yes to reach the check that refuses them.
  const Case cases[] = {
      {"unreadable", 0000, "", ""},
      {"read-only", 0400, "y\n",
       "  Existing key: kv_keep_0123...6789\n  Replace with a new key? [y/N]: "},
      {"read-only for all", 0444, "y\n",
       "  Existing key: kv_keep_0123...6789\n  Replace with a new key? [y/N]: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home_.WriteConfig(stored);
    ASSERT_EQ(chmod(home_.ConfigFile().c_str(), c.mode), 0);
    // Run without privileges because root may read and write files whatever their mode, and the
    // cases would then not fail.
    RunResult r = RunKeldUnprivileged({"auth", "login"}, home_.path(), Env(), c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "✗ save config: open " + home_.ConfigFile() + ": permission denied\n");
    EXPECT_EQ(ReadFile(home_.ConfigFile()), stored);
    struct stat st {};
    ASSERT_EQ(stat(home_.ConfigFile().c_str(), &st), 0);
    // The mask leaves out the file type bits that stat puts in the same field, so only the
    // permissions are compared.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Made writable again so that the next case's WriteConfig can replace the file.
    chmod(home_.ConfigFile().c_str(), 0600);
  }
  EXPECT_TRUE(svc_->Requests().empty()) << "no key is asked for that could not be saved";
}

TEST_F(LoginFixture, AMalformedFileIsKeptAsABackup) {
  Serve(200, kDevice, {{200, kGranted}});
  // The comma before the last brace makes this invalid JSON, although the address and the defaults
  // in it are easy to read by eye.
  const std::string old = R"({"api_url": "http://kept/api", "defaults": {"country": "US"},})";
  home_.WriteConfig(old);
  RunResult r = RunKeld({"auth", "login"}, home_.path(), Env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, PlainIntro("Open the URL above in your browser") + kSuccessTail);
  EXPECT_TRUE(r.err.starts_with("! could not read " + home_.ConfigFile() + " (")) << r.err;
  EXPECT_TRUE(r.err.ends_with("); its old content is kept in " + home_.ConfigFile() + ".bak\n"))
      << r.err;
  EXPECT_EQ(ReadFile(home_.ConfigFile() + ".bak"), old);
  // Nothing is salvaged from the malformed file: the new one holds the key and empty defaults, and
  // the old address survives only in the backup.
  EXPECT_EQ(home_.ReadConfig(),
            "{\n  \"api_key\": \"kv_live_0123456789abcdef\",\n  \"defaults\": {}\n}");
}

TEST_F(LoginFixture, AHugeIntervalEndsAtTheCodesExpiry) {
  // 40 units of 1 ms, and an interval of nearly three hundred million years: the one wait is
  // cut at the deadline, no poll is made, and the time-out follows. Run on a terminal, which
  // gives up on (and hangs up) a keld that stays silent for ten seconds.
  Serve(
      200,
      R"({"device_code":"d","user_code":"ABCD-1234","verification_url":"https://korvane.test/device",)"
      R"("expires_in":40,"interval":9223372036854775807})",
      {{400, kPending}});
  // The interval is the largest signed 64-bit number, so turning it into finer clock ticks, or
  // adding it to the current time, would overflow if it were not limited first.
  RunResult r = RunInTerminal({"auth", "login"}, home_.path(), Env());
  EXPECT_EQ(r.status, 1);
  // On a terminal both output streams arrive together, so the error is looked for in out.
  EXPECT_NE(r.out.find("timed out waiting for approval"), std::string::npos) << r.out;
  EXPECT_TRUE(Requests("/cli/token").empty());
}

TEST_F(LoginFixture, ATokenRequestEndsAtTheCodesExpiry) {
  // The token request hangs; the login still ends when the code expires (50 units of 10 ms),
  // not when the request's own 30-second limit runs out.
  svc_ = std::make_unique<LoopbackServer>();
  svc_->Reply(
      "POST", ".*/cli/device", 200,
      R"({"device_code":"d","user_code":"ABCD-1234","verification_url":"https://korvane.test/device",)"
      R"("expires_in":50,"interval":1})");
  // Shared with the handler, which runs on the server's side and may still be looping when the
  // test goes on.
  auto release = std::make_shared<std::atomic<bool>>(false);
  svc_->On("POST", ".*/cli/token", [release](const httplib::Request&, httplib::Response& res) {
    // Holds the answer for up to 6000 times 10 ms, or 60 seconds, which is longer than the
    // request's own limit. The loop ends early once the test sets the flag.
    for (int i = 0; i < 6000 && !release->load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    res.status = 400;
    res.set_content(kPending, "application/json");
  });
  auto env = Env();
  // 50 units of 10 ms give the code half a second, enough to get the token request started before
  // it expires.
  env["KELD_POLL_UNIT_MS"] = "10";
  RunResult r = RunInTerminal({"auth", "login"}, home_.path(), env);
  // Lets the handler return now; otherwise taking the server down could have to wait for the rest
  // of its minute.
  release->store(true);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("timed out waiting for approval"), std::string::npos) << r.out;
  // Exactly one: the first request was still unanswered when the code expired, and no other was
  // started.
  EXPECT_EQ(Requests("/cli/token").size(), 1u);
}

TEST_F(LoginFixture, TheUserCodeIsPercentEncodedInTheURL) {
  Serve(
      200,
      R"({"device_code":"dc-1","user_code":"AB CD&x=1#","verification_url":"https://korvane.test/device","expires_in":600,"interval":1})",
      {{200, kGranted}});
  // A space becomes "+", "&" becomes %26, "=" becomes %3D and "#" becomes %23. Unencoded, "&"
  // would start another parameter and "#" would cut the code short.
  const std::string approval = "https://korvane.test/device?code=AB+CD%26x%3D1%23";
  RunResult r = RunKeld({"auth", "login"}, home_.path(), Env(FakeOpener()));
  EXPECT_EQ(r.status, 0) << r.err;
  // On screen the code keeps its plain form, since the user has to compare or type it.
  EXPECT_NE(r.out.find("  Your one-time code:  AB CD&x=1#\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Open: " + approval + "\n\n  Browser opened automatically\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Opened(), "1\n" + approval + "\n");
}

TEST_F(LoginFixture, AURLWithControlCharactersIsShownNotOpened) {
  // The doubled backslashes put JSON escapes into the reply, so the control characters appear only
  // when keld parses it: an escape and a bell, a line feed, and U+009B.
  const std::string urls[] = {"https://korvane.test/device\\u001b]0;title\\u0007",
                              "https://korvane.test/device\\n--help",
                              "https://korvane.test/\\u009bdevice"};
  // The same URLs after parsing. U+009B is the two bytes C2 9B in UTF-8, and the literal is split
  // after it because the "de" of "device" would otherwise be read as more hex digits.
  const std::string shown[] = {"https://korvane.test/device\x1b]0;title\x07",
                               "https://korvane.test/device\n--help",
                               "https://korvane.test/\xc2\x9b"
                               "device"};
  for (std::size_t i = 0; i < std::size(urls); ++i) {
    SCOPED_TRACE(i);
    Serve(200,
          R"({"device_code":"dc-1","user_code":"AB","verification_url":")" + urls[i] +
              R"(","expires_in":600,"interval":1})",
          {{200, kGranted}});
    fs::remove_all(home_.path() + "/.config");
    // The scheme is https and an opener is available, so only the control characters can be what
    // stops it.
    RunResult r = RunKeld({"auth", "login"}, home_.path(), Env(FakeOpener()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("  Open: " + shown[i] + "?code=AB\n\n  Open the URL above in your browser\n"),
        std::string::npos)
        << r.out;
  }
  EXPECT_FALSE(fs::exists(home_.path() + "/opened"));
}

TEST_F(LoginFixture, StyledPresentation) {
  Serve(200, kDevice, {{400, kPending}, {200, kGranted}});
  for (auto flags :
       std::vector<std::vector<std::string>>{{"-i"}, {"--interactive", "--no-color"}}) {
    // Removes the key saved by the run before, which would otherwise bring up the question about
    // replacing it.
    fs::remove_all(home_.path() + "/.config");
    std::vector<std::string> args = {"auth", "login"};
    args.insert(args.end(), flags.begin(), flags.end());
    RunResult r = RunKeld(args, home_.path(), Env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Authorize This Device"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Code          ABCD-1234"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("URL           ") + kApproval), std::string::npos);
    EXPECT_NE(r.out.find("✓ Authenticated successfully\n"
                         "  Key           kv_live_0123...cdef\n"
                         "  Saved to      ~/.config/keld/config.json\n"),
              std::string::npos)
        << r.out;
    // The plain form's waiting line must be absent, which shows that the two forms are not printed
    // together.
    EXPECT_EQ(r.out.find("Waiting for approval..."), std::string::npos);
    EXPECT_NE(home_.ReadConfig().find(kKey), std::string::npos);
  }
  // --json and --quiet rule the styled form out: the plain one is shown in full.
  fs::remove_all(home_.path() + "/.config");
  RunResult r = RunKeld({"auth", "login", "-i", "--json"}, home_.path(), Env());
  EXPECT_EQ(r.out, PlainIntro("Open the URL above in your browser") + kSuccessTail);
}

TEST_F(LoginFixture, StyledFailureIsTheActionsError) {
  Serve(200, kDevice, {{403, R"({"error":"access_denied","message":"No"})"}});
  // The error has the same text as in the plain form, and no success line or saved file may come
  // with it.
  RunResult r = RunKeld({"auth", "login", "-i"}, home_.path(), Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "✗ authorization failed: No\n");
  EXPECT_EQ(r.out.find("Authenticated"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_.ConfigFile()));
}

TEST(AuthStatus, SourcesAndMasks) {
  TempHome home;
  home.WriteConfig(R"({"api_key": "kv_file_key_abcdefgh", "api_url": "http://file/api"})");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string key, source, url;
  };
  // The option wins over the environment and the environment over the file, for key and address
  // separately. Empty options count as not given. The mask here keeps the first 8 and last 4
  // characters; a key of 12 shows only its last 4, and one of 8 shows none.
  const Case cases[] = {
      {{}, {}, "kv_file_...efgh", "config file", "http://file/api"},
      {{},
       {{"KORVANE_API_KEY", "kv_env_key_12345678"}},
       "kv_env_k...5678",
       "KORVANE_API_KEY env var",
       "http://file/api"},
      {{"--api-key", "kv_flag_key_0000zzzz", "--api-url", "http://flag/api"},
       {{"KORVANE_API_KEY", "kv_env_key_12345678"}, {"KORVANE_API_URL", "http://env/api"}},
       "kv_flag_...zzzz",
       "--api-key flag",
       "http://flag/api"},
      {{"--api-key", "", "--api-url", ""},
       {{"KORVANE_API_KEY", "kv_short_123"}},
       "..._123",
       "KORVANE_API_KEY env var",
       "http://file/api"},
      {{"--api-key", "12345678"}, {}, "****", "--api-key flag", "http://file/api"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"auth", "status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunKeld(args, home.path(), c.env);
    // No service was started for these addresses, so success here does not mean that a key was
    // accepted anywhere.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "✓ Authenticated\n  Key           " + c.key + "\n  Source        " + c.source +
                         "\n  API URL       " + c.url + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(AuthStatus, NotAuthenticatedStillExitsZero) {
  TempHome home;
  RunResult r = RunKeld({"auth", "status"}, home.path());
  // Having no key is an answer and not a failure, so the status is 0; the finding goes to standard
  // error and the hint to standard output.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "✗ Not authenticated\n");
  EXPECT_EQ(r.out, "  Run: keld auth login\n");
}

TEST(AuthLogout, RemovesOnlyTheStoredKey) {
  TempHome home;
  home.WriteConfig(
      R"({"api_key": "kv_file_key", "api_url": "http://file/api", "defaults": {"persona": true}})");
  RunResult r = RunKeld({"auth", "logout"}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "✓ API key removed\n");
  EXPECT_EQ(r.err, "");
  // The api_key member is gone altogether, not left as an empty string, and the address and
  // defaults stay.
  EXPECT_EQ(
      home.ReadConfig(),
      "{\n  \"api_url\": \"http://file/api\",\n  \"defaults\": {\n    \"persona\": true\n  }\n}");

  // A key from the environment is not the file's to remove.
  r = RunKeld({"auth", "logout"}, home.path(), {{"KORVANE_API_KEY", "kv_env"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The first logout already removed the stored key. The one in the environment does not count, so
  // this is a warning with status 0.
  EXPECT_EQ(r.err, "! No saved API key found\n");
}

}  // namespace
}  // namespace keld::e2e
