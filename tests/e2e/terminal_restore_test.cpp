// SIGTERM and SIGHUP reaching keld while it draws on a terminal (the spinner of `create -i`, the
// dashboard of `tui`): the terminal's settings afterwards are exactly those before, the
// alternate screen has been left and the cursor shown again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/screen.h"
#include "support/pty_harness.h"

namespace keld::e2e {
namespace {

// Holds the service's replies to some requests until released (at the latest when destroyed),
// so keld stays busy for as long as the test needs.
class Gate {
 public:
  ~Gate() { Release(); }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Outcome {
  std::string shown;  // everything keld wrote to the terminal
  int status = -1;    // exit status, or 128 + signal
  bool cue_seen = false;
  struct termios before {};
  struct termios during {};  // when the signal was sent
  struct termios after {};
};

// Runs keld on a new pseudo-terminal whose settings are read before and after; once `cue` has
// been drawn the process gets `sig`. The test keeps its own end of the terminal open, so the
// settings keld leaves behind can still be read when it has gone.
Outcome RunAndSignal(const std::vector<std::string>& args, const std::string& home,
                     const std::map<std::string, std::string>& env, const std::string& cue,
                     int sig) {
  Outcome o;
  std::vector<std::string> argv = {KeldPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto with_term = env;
  with_term.try_emplace("TERM", "xterm-256color");
  testing::PtyHarness pty(80, 24);
  o.before = pty.Attributes();
  pid_t pid = pty.Spawn(argv, ChildEnvironment(home, with_term));
  if (pid < 0) {
    return o;
  }
  // A generous bound, so that a keld that never ends fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int st = 0;
  bool exited = false;
  while (!exited && std::chrono::steady_clock::now() < deadline) {
    if (o.cue_seen) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (pty.WaitFor(
                   [&](const std::string& shown) { return shown.find(cue) != std::string::npos; },
                   std::chrono::milliseconds(20))) {
      o.cue_seen = true;
      o.during = pty.Attributes();
      kill(pid, sig);
    }
    exited = waitpid(pid, &st, WNOHANG) == pid;
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  o.after = pty.Attributes();
  pty.Drain();
  o.shown = pty.Output();
  o.status = !exited ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return o;
}

bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// True when the last `on` sequence in s is followed by an `off` one.
bool EndsWithOff(const std::string& s, const std::string& on, const std::string& off) {
  auto last_on = s.rfind(on);
  return last_on == std::string::npos || s.find(off, last_on) != std::string::npos;
}

TEST(TerminalRestore, SignalsLeaveTheTerminalAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* cue;  // drawn once the UI is up
    int sig;
    bool alternate;   // whether the UI draws in the alternate screen
    const char* err;  // the error line keld ends with
  };
  const Case cases[] = {
      {"spinner, SIGTERM",
       {"create", "-i"},
       "Creating identity...",
       SIGTERM,
       false,
       "✗ create identity: terminated\n"},
      {"spinner, SIGHUP",
       {"create", "-i"},
       "Creating identity...",
       SIGHUP,
       false,
       "✗ create identity: hangup\n"},
      {"dashboard, SIGTERM",
       {"tui"},
       "alpha@korvane.test",
       SIGTERM,
       true,
       "✗ dashboard: terminated\n"},
      {"dashboard, SIGHUP", {"tui"}, "alpha@korvane.test", SIGHUP, true, "✗ dashboard: hangup\n"},
      {"spinner, SIGQUIT",
       {"create", "-i"},
       "Creating identity...",
       SIGQUIT,
       false,
       "✗ create identity: quit\n"},
      {"dashboard, SIGQUIT", {"tui"}, "alpha@korvane.test", SIGQUIT, true, "✗ dashboard: quit\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    LoopbackServer svc;
    Gate gate;  // destroyed first, so held requests end before the server stops
    svc.Reply("GET", "/api/agent/identities", 200,
              R"({"identities":[{"id":"id-1","email":"alpha@korvane.test","inboxId":"in-1",
                  "expiresAt":"2099-01-01T00:00:00Z"}]})");
    svc.On("POST", "/api/agent/identities",
           [&gate](const httplib::Request&, httplib::Response& res) {
             gate.Wait();
             res.status = 201;
             res.set_content(R"({"id":"id-2","email":"late@korvane.test"})", "application/json");
           });
    Outcome o = RunAndSignal(c.args, home.path(),
                             {{"KORVANE_API_URL", svc.APIURL()}, {"KORVANE_API_KEY", "kv_test"}},
                             c.cue, c.sig);
    gate.Release();

    ASSERT_TRUE(o.cue_seen) << Visible(o.shown);
    EXPECT_EQ(o.status, 1) << Visible(o.shown);
    EXPECT_TRUE(SameSettings(o.before, o.after));
    // Raw mode was on while the UI was up, so there was something to restore.
    EXPECT_FALSE(o.during.c_lflag & ICANON);
    EXPECT_FALSE(o.during.c_lflag & ECHO);
    EXPECT_NE(o.shown.find("\x1b[?25l"), std::string::npos) << "the cursor was hidden";
    EXPECT_TRUE(EndsWithOff(o.shown, "\x1b[?25l", "\x1b[?25h")) << "the cursor is shown again";
    if (c.alternate) {
      EXPECT_NE(o.shown.find("\x1b[?1049h"), std::string::npos);
      EXPECT_TRUE(EndsWithOff(o.shown, "\x1b[?1049h", "\x1b[?1049l"))
          << "the alternate screen was left";
    }
    std::string shown = Visible(o.shown);
    EXPECT_TRUE(shown.ends_with(c.err)) << shown;
  }
}

}  // namespace
}  // namespace keld::e2e
