/*
 * Exercises the spinner model by hand, then puts both the spinner and progress runners through the
 * same contract with their caller: errors come back unchanged, results are ready on return, and
 * ctrl+c ends the run without waiting for the action. Tests that need a run to stay open block the
 * action on a shared gate, which the test opens once it has seen what it wants. Output is replayed
 * on a virtual screen to judge what a user would be left with.
 */
#include "tui/spinner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/pty_harness.h"
#include "support/virtual_screen.h"
#include "term/keys.h"
#include "tui/profile_fixture.h"
#include "tui/progress.h"

namespace keld::tui {
namespace {

using namespace std::chrono_literals;
using SpinnerTest = ProfileTest;

TEST_F(SpinnerTest, ViewShowsFrameAndTitleUntilDone) {
  spinnerModel m = newSpinnerModel("Creating identity...", [] { return Status{}; });
  EXPECT_EQ(m.View(), "⣾  Creating identity...\n");
  UseProfile(style::Profile::kTrueColor);
  // Only the frame, with its own trailing blank, is coloured; the separating blank and the title
  // stay plain.
  EXPECT_EQ(m.View(), "\x1b[38;2;139;92;246m⣾ \x1b[0m Creating identity...\n")
      << "accent, not bold";

  auto [done, cmd] = m.Update(actionDoneMsg{Fail("boom")});
  EXPECT_EQ(cmd.kind(), term::Cmd::Kind::kQuit);
  EXPECT_TRUE(done.done);
  EXPECT_EQ(done.err.error().text(), "boom");
  EXPECT_EQ(done.View(), "");
}

TEST_F(SpinnerTest, TicksWalkTheEightFramesAndWrap) {
  spinnerModel m = newSpinnerModel("t", [] { return Status{}; });
  term::Cmd tick = m.spinner.Tick();
  ASSERT_EQ(tick.kind(), term::Cmd::Kind::kTick);
  EXPECT_EQ(tick.delay(), term::Duration(100ms));
  std::string seen;
  // Nine views over eight frames, so the last one shows the wrap back to the first.
  for (int i = 0; i < 9; ++i) {
    // Each braille character takes three bytes in UTF-8.
    seen += m.View().substr(0, 3);  // the braille character
    auto [next, cmd] = m.Update(tick.RunNow());
    m = next;
    tick = cmd;
  }
  EXPECT_EQ(seen, "⣾⣽⣻⢿⡿⣟⣯⣷⣾");
  // A tick left over from before does not advance the spinner a second time.
  spinnerModel stale = m;
  // Ids are handed out from 1, so id 0 matches no spinner; after nine ticks the tag has moved on
  // from 0 as well.
  auto [again, none] = m.Update(SpinnerTickMsg{0, 0});
  EXPECT_FALSE(none);
  EXPECT_EQ(again.spinner.frame(), stale.spinner.frame());
}

TEST_F(SpinnerTest, CtrlCQuitsWithoutFinishing) {
  spinnerModel m = newSpinnerModel("t", [] { return Status{}; });
  auto [after, cmd] = m.Update(term::KeyMsg{"ctrl+c"});
  EXPECT_EQ(cmd.kind(), term::Cmd::Kind::kQuit);
  EXPECT_FALSE(after.done);
  // A key other than ctrl+c falls through to the end of Update, which returns the model as it was
  // with an empty command.
  auto [same, nothing] = m.Update(term::KeyMsg{"x"});
  EXPECT_FALSE(nothing);
  EXPECT_EQ(same.View(), m.View());
}

TEST_F(SpinnerTest, RunActionDeliversTheActionsResult) {
  int calls = 0;
  spinnerModel m = newSpinnerModel("t", [&calls] {
    ++calls;
    return Status(Fail("nope"));
  });
  // Runs the task directly, without a program around it, so the message can be examined as the
  // model would receive it.
  term::Msg msg = m.runAction().RunNow();
  const auto* done = std::any_cast<actionDoneMsg>(&msg);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->err.error().text(), "nope");
  EXPECT_EQ(calls, 1);
}

// Both runners behave the same towards their caller; run each case through both.
using Runner = std::function<Status(Action, const term::Options&)>;
struct NamedRunner {
  const char* name;
  Runner run;
};
std::vector<NamedRunner> Runners() {
  return {
      {"spinner",
       [](Action a, const term::Options& o) { return RunSpinner("Working...", std::move(a), o); }},
      {"progress",
       [](Action a, const term::Options& o) {
         // A time-out above zero, so the bar is part of the run too.
         return RunProgress("Waiting for email", 30s, std::move(a), o);
       }},
  };
}

// For runs without a terminal: no input is read, and output goes to the given descriptor, which
// the caller keeps open and closes.
term::Options Quiet(int out_fd) {
  term::Options o;
  o.output_fd = out_fd;
  o.input_fd = term::kNoInput;
  return o;
}

// Polls for up to about five seconds and then returns either way, so a test that depends on the
// action having ended must check that itself.
void WaitForTasks() {
  for (int i = 0; i < 5000 && term::RunningTasks() > 0; ++i) {
    std::this_thread::sleep_for(1ms);
  }
}

TEST_F(SpinnerTest, RunnersReturnTheActionsErrorUnchanged) {
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devnull, 0);
  // A type known only to this test: finding it again with its code proves the runner passed on the
  // error itself and not just its text.
  struct Detail {
    int code;
  };
  for (const auto& r : Runners()) {
    Status failed =
        r.run([] { return Status(std::unexpected(Error::With("HTTP 401", Detail{401}))); },
              Quiet(devnull));
    ASSERT_FALSE(failed.has_value()) << r.name;
    EXPECT_EQ(failed.error().text(), "HTTP 401") << r.name;
    ASSERT_NE(failed.error().Find<Detail>(), nullptr) << r.name << ": same error, detail kept";
    EXPECT_EQ(failed.error().Find<Detail>()->code, 401);

    // Captured by reference, which is sound here because a run that isn't interrupted returns only
    // after the action's result has arrived.
    bool ran = false;
    Status ok = r.run(
        [&ran] {
          ran = true;
          return Status{};
        },
        Quiet(devnull));
    EXPECT_TRUE(ok.has_value()) << r.name;
    EXPECT_TRUE(ran) << r.name << ": the result is there once the runner returns";
  }
  ::close(devnull);
  WaitForTasks();
}

// The action blocks until the test lets it go; it lives in shared state, as a caller's must.
struct Gate {
  std::promise<void> open;
  // Initialised from `open`, so it must stay declared after it; members are initialised in order
  // of declaration.
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> finished{false};
};

TEST_F(SpinnerTest, SpinnerLineAppearsAndDisappears) {
  testing::PtyHarness pty;
  ASSERT_TRUE(pty.ok());
  auto gate = std::make_shared<Gate>();
  term::Options opts;
  opts.input_fd = pty.terminal();
  opts.output_fd = pty.terminal();
  // The gate is captured by value, so the action holds its own share and doesn't depend on this
  // function's locals.
  auto run = std::async(std::launch::async, [gate, opts] {
    return RunSpinner(
        "Creating identity...",
        [gate] {
          gate->opened.wait();
          return Status{};
        },
        opts);
  });
  ASSERT_TRUE(pty.WaitForText("⣾  Creating identity..."));
  // A second frame on screen shows that ticks keep arriving while the action is blocked on its own
  // thread.
  ASSERT_TRUE(pty.WaitForText("⣽  Creating identity...")) << "it turns";
  gate->open.set_value();
  Status st = run.get();
  EXPECT_TRUE(st.has_value());
  ASSERT_TRUE(pty.WaitForRestore());

  testing::VirtualScreen screen;
  // Puts a command line above the run's output, so the check covers both that the spinner is
  // erased and that earlier text survives.
  screen.Feed("$ keld create\r\n");
  screen.Feed(pty.Output());
  EXPECT_EQ(screen.Text(), "$ keld create") << "no trace of the spinner";
  EXPECT_EQ(screen.col(), 0);
  EXPECT_TRUE(screen.cursor_visible());
  WaitForTasks();
}

TEST_F(SpinnerTest, CtrlCInterruptsAndRestoresTheTerminal) {
  for (const auto& r : Runners()) {
    testing::PtyHarness pty;
    ASSERT_TRUE(pty.ok());
    // Taken before the run starts, as the reference for what must be restored afterwards.
    struct termios before = pty.Attributes();
    auto gate = std::make_shared<Gate>();
    term::Options opts;
    opts.input_fd = pty.terminal();
    opts.output_fd = pty.terminal();
    auto run = std::async(std::launch::async, [gate, opts, &r] {
      return r.run(
          [gate] {
            gate->opened.wait();
            gate->finished = true;
            return Status{};
          },
          opts);
    });
    // Waits for either runner's title, so the key is typed only once the program is drawing.
    ASSERT_TRUE(pty.WaitFor([](const std::string& out) {
      return out.find("Working...") != std::string::npos ||
             out.find("Waiting for email") != std::string::npos;
    })) << r.name;
    // The byte a terminal sends for ctrl+c.
    pty.Type("\x03");
    Status st = run.get();
    ASSERT_FALSE(st.has_value()) << r.name;
    EXPECT_EQ(st.error().text(), "interrupted") << r.name;
    // The gate is still closed, so the action cannot have finished; the run returned while it was
    // blocked.
    EXPECT_FALSE(gate->finished) << r.name << ": the runner did not wait for the action";

    struct termios after = pty.Attributes();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << r.name;
    EXPECT_EQ(after.c_iflag, before.c_iflag) << r.name;
    EXPECT_EQ(after.c_oflag, before.c_oflag) << r.name;
    ASSERT_TRUE(pty.WaitForRestore());
    testing::VirtualScreen screen;
    screen.Feed(pty.Output());
    // An interrupted model is not marked done, so its last view isn't empty, unlike after a
    // finished run.
    EXPECT_NE(screen.Text(), "") << r.name << ": the last view stays on screen";

    // The action ends later on its own thread, touching only what it shares.
    gate->open.set_value();
    // The action sets `finished` after the gate opens, on its own thread, so the check below has
    // to wait for it.
    WaitForTasks();
    EXPECT_TRUE(gate->finished) << r.name;
  }
}

}  // namespace
}  // namespace keld::tui
