// keld tui in a real terminal: tmux runs it against the loopback service while the test types
// keys and reads the screen, then checks that the terminal was handed back as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "api/records.h"
#include "e2e/harness.h"
#include "e2e/sandbox.h"
#include "json/reader.h"

namespace keld::e2e {
namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `command` through the shell and returns what it printed.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    return out;
  }
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    out.append(buf, n);
  }
  pclose(p);
  return out;
}

// A tmux server of the test's own (its own socket, no user configuration), killed at the end.
// The socket lives in the test's temporary directory, so nothing of it outlives the test.
class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { Run("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  static bool Available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  int Run(const std::string& args) const {
    return std::system((Base() + args + " >/dev/null 2>&1").c_str());
  }
  std::string Screen() const { return Output(Base() + "capture-pane -p -t keld 2>/dev/null"); }
  std::string Query(const std::string& format) const {
    std::string out = Output(Base() + "display-message -p -t keld '" + format + "' 2>/dev/null");
    while (!out.empty() && out.back() == '\n') {
      out.pop_back();
    }
    return out;
  }
  void Keys(const std::string& keys) const { Run("send-keys -t keld " + keys); }

  // Polls the screen until `pred` holds, for at most a generous bound.
  bool WaitFor(const std::function<bool(const std::string&)>& pred) const {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred(Screen())) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool WaitForText(const std::string& text) const {
    return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }

 private:
  std::string Base() const { return "tmux -S '" + socket_ + "' -f /dev/null "; }
  std::string socket_;
};

// The shell command of a tmux pane that runs keld tui against `url` with `key`. The pane runs a
// script, so no value needs quoting on tmux's command line. After keld ends it records keld's
// status and the terminal's settings, then keeps the pane open so the screen keld left behind
// can be read.
std::string TuiCommandLine(const TempHome& home, const std::string& url, const std::string& key,
                           const std::string& status_file, const std::string& stty_file) {
  std::string env = "env -i HOME='" + home.path() + "' PATH=/usr/bin:/bin TERM=\"$TERM\"";
  env += " KORVANE_API_URL='" + url + "' KORVANE_API_KEY=" + key;
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) {
      env += std::string(" ") + keep + "='" + v + "'";
    }
  }
  const std::string script = "#!/bin/sh\n" + env + " '" + KeldPath() + "' tui\n" +
                             "echo \"exit=$?\" > '" + status_file + "'\n" + "stty -a > '" +
                             stty_file + "'\n" + "exec cat\n";
  const std::string script_file = home.path() + "/run.sh";
  std::ofstream(script_file) << script;
  return "sh " + script_file;
}

void ServeAccount(LoopbackServer& svc) {
  svc.Reply("GET", "/api/agent/identities", 200,
            R"({"identities":[
              {"id":"id-1","email":"alpha@korvane.test","inboxId":"in-1","label":"signup",
               "expiresAt":"2999-01-01T00:00:00Z","expired":false},
              {"id":"id-2","email":"beta@korvane.test","inboxId":"in-2",
               "expiresAt":"2000-01-01T00:00:00Z","expired":true}]})");
  svc.Reply("GET", "/api/agent/identities/id-1/messages", 200,
            R"({"messages":[{"id":"m-1","from":"noreply@shop.test","fromName":"Shop",
                "subject":"Your code","receivedAt":"2025-03-01T12:00:00Z"}]})");
  svc.Reply("GET", "/api/agent/identities/id-1/messages/m-1", 200,
            R"({"id":"m-1","from":"noreply@shop.test","fromName":"Shop","subject":"Your code",
                "receivedAt":"2025-03-01T12:00:00Z","bodyText":"Hello,\nyour code is 424242.\r\n"})");
  svc.Reply("GET", "/api/cli/account", 200,
            R"({"user":{"email":"me@korvane.test","tier":"free","status":"active"},
                "apiKeys":{"count":1,"max":3,"remaining":2},"rateLimit":{"requestsPerMinute":60},
                "agents":{"active":2,"max":5,"remaining":3},
                "plan":{"maxInboxes":10,"inboxDurationMinutes":60,"webhooks":true,
                        "agentIdentities":false,"agentWaitTimeoutSeconds":300}})");
}

TEST(TuiCommand, BrowsesTheTabsAndRestoresTheTerminal) {
  if (!Tmux::Available()) {
    GTEST_SKIP() << "tmux is not installed (scripts/bootstrap installs it)";
  }
  LoopbackServer svc;
  ServeAccount(svc);
  TempHome home;
  const std::string status_file = home.path() + "/status";
  const std::string stty_file = home.path() + "/stty";

  const std::string command = TuiCommandLine(home, svc.APIURL(), "kv_test", status_file, stty_file);
  Tmux tmux(home.path() + "/tmux.sock");
  ASSERT_EQ(tmux.Run("new-session -d -s keld -x 100 -y 30 '" + command + "'"), 0);

  // Inboxes: the table of identities.
  ASSERT_TRUE(tmux.WaitForText("alpha@korvane.test")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("  KORVANE    Inboxes  │  Messages  │  Account"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("▸ id-1        alpha@korvane.test              signup"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("  id-2        beta@korvane.test                                 expired"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("  2 identity(ies)"), std::string::npos);
  EXPECT_NE(screen.find("n: new  •  d: delete"), std::string::npos);
  EXPECT_EQ(tmux.Query("#{alternate_on}"), "1");

  // Messages: pick the inbox, then the message.
  tmux.Keys("Tab");
  ASSERT_TRUE(tmux.WaitForText("▸ alpha@korvane.test (signup)")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("enter: select  •  esc: back"), std::string::npos);
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("1 message(s)")) << tmux.Screen();
  screen = tmux.Screen();
  EXPECT_NE(screen.find("  Messages for alpha@korvane.test"), std::string::npos) << screen;
  EXPECT_NE(screen.find("▸ Shop                      Your code"), std::string::npos) << screen;
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("your code is 424242.^M")) << tmux.Screen();
  screen = tmux.Screen();
  EXPECT_NE(screen.find("  From: Shop <noreply@shop.test>"), std::string::npos) << screen;
  EXPECT_NE(screen.find("  Date: 2025-03-01T12:00:00Z"), std::string::npos) << screen;

  // Back to the table.
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) {
    return s.find("1 message(s)") != std::string::npos && s.find("424242") == std::string::npos;
  })) << tmux.Screen();

  // Account, fetched on entry.
  tmux.Keys("Tab");
  ASSERT_TRUE(tmux.WaitForText("    Wait Timeout    300s")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("    Tier            FREE"), std::string::npos);

  // "q" ends the program and hands the terminal back.
  tmux.Keys("q");
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ReadFile(stty_file).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(ReadFile(status_file), "exit=0\n");
  std::string stty = ReadFile(stty_file);
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
  EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
  EXPECT_EQ(stty.find("-isig"), std::string::npos) << stty;
  EXPECT_EQ(tmux.Query("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.Query("#{cursor_flag}"), "1");
  EXPECT_EQ(tmux.Screen().find("KORVANE"), std::string::npos) << tmux.Screen();

  // What the service saw: the list at start and on entering Messages, then one request each.
  // The open inbox's live poll runs beside them, as often as timing allows: it is left out here
  // (LiveMailAndVerifyAgainstTheSandbox tests it).
  std::vector<std::string> seen;
  for (const SeenRequest& r : svc.Requests()) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer kv_test");
    if (r.method + " " + r.path == "GET /api/agent/identities/id-1/wait") {
      continue;
    }
    seen.push_back(r.method + " " + r.path);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /api/agent/identities",
                      "GET /api/agent/identities",
                      "GET /api/agent/identities/id-1/messages",
                      "GET /api/agent/identities/id-1/messages/m-1",
                      "GET /api/cli/account",
                  }));
}

// Watching an inbox against keld-sandbox: mail delivered while it is open shows up by itself,
// and "v" shows the code found in it.
TEST(TuiCommand, LiveMailAndVerifyAgainstTheSandbox) {
  if (!Tmux::Available()) {
    GTEST_SKIP() << "tmux is not installed (scripts/bootstrap installs it)";
  }
  Sandbox sandbox;
  ASSERT_FALSE(sandbox.url().empty()) << "keld-sandbox did not start";
  TempHome home;
  const std::map<std::string, std::string> env = {{"KORVANE_API_URL", sandbox.url()},
                                                  {"KORVANE_API_KEY", sandbox.key()}};
  RunResult created = RunKeld({"create", "--label", "watch", "--json"}, home.path(), env);
  ASSERT_EQ(created.status, 0) << created.err;
  auto identity = json::Read<api::Identity>(created.out);
  ASSERT_TRUE(identity) << created.out;

  const std::string command = TuiCommandLine(home, sandbox.url(), sandbox.key(),
                                             home.path() + "/status", home.path() + "/stty");
  Tmux tmux(home.path() + "/tmux.sock");
  ASSERT_EQ(tmux.Run("new-session -d -s keld -x 120 -y 30 '" + command + "'"), 0);
  ASSERT_TRUE(tmux.WaitForText("  1 identity(ies)")) << tmux.Screen();  // its address is cut here
  tmux.Keys("Tab");
  ASSERT_TRUE(tmux.WaitForText("▸ " + identity->Email + " (watch)")) << tmux.Screen();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("No messages yet.")) << tmux.Screen();

  ASSERT_EQ(sandbox.Deliver(identity->Email, "Confirm your account", "Your code is 482913"), 0);
  auto delivered = std::chrono::steady_clock::now();
  bool shown = false;
  std::string screen;
  while (std::chrono::steady_clock::now() - delivered < 2s) {
    screen = tmux.Screen();
    if (screen.find("Confirm your account") != std::string::npos) {
      shown = true;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(shown) << "no key was pressed; the mail did not show within two seconds:\n" << screen;
  EXPECT_NE(screen.find("1 message(s)"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" new"), std::string::npos) << "marked new\n" << screen;

  tmux.Keys("v");
  ASSERT_TRUE(tmux.WaitForText("Code 482913 (")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("from \"Confirm your account\""), std::string::npos)
      << tmux.Screen();
  // Quitting does not wait for the poll that is still open.
  tmux.Keys("q");
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ReadFile(home.path() + "/status").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(ReadFile(home.path() + "/status"), "exit=0\n");
}

TEST(TuiCommand, WithoutAKeyItRefusesBeforeOpening) {
  TempHome home;
  RunResult r = RunKeld({"tui"}, home.path(), {{"KORVANE_API_KEY", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✗ Not authenticated. Run: keld auth login\n");
}

// Without a terminal on both ends the dashboard could never be ended by a key and would draw into
// a pipe: it refuses at once, before any request.
TEST(TuiCommand, WithoutATerminalItRefusesAtOnce) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities", 200, R"({"identities":[]})");
  RunResult piped = RunKeld({"tui"}, home.path(), api.Env());
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, "✗ dashboard: standard input and output must be a terminal\n");
  EXPECT_TRUE(api.Requests().empty());
}

}  // namespace
}  // namespace keld::e2e
