/*
 * Checks the progress runner from its parts up to whole runs: duration text, the spring, the bar,
 * the model, and finally RunProgress on a pseudo-terminal. Model tests hand messages straight to
 * Update and inspect the copy and command it returns, so no event loop is involved. Time comes
 * from a clock moved by hand, which makes elapsed values exact. The terminal run has to wait for
 * each expected text before it moves the clock or releases the action, since the runner works on
 * another thread.
 */
#include "tui/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "support/pty_harness.h"
#include "support/virtual_screen.h"
#include "term/keys.h"
#include "tui/profile_fixture.h"

namespace keld::tui {
namespace {

using namespace std::chrono_literals;
using ProgressTest = ProfileTest;

// A clock the test moves by hand; safe to read from the runner's thread.
struct FakeClock {
  // An arbitrary non-zero start, so a model that forgot to subtract its own start would show about
  // 1000 hours.
  term::TimePoint base = term::TimePoint() + 1000h;
  std::atomic<long long> offset_ms{0};
  void Set(term::Duration d) {
    offset_ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }
  // The returned function keeps a pointer to this clock, so the clock must outlive every model or
  // run that was given it.
  NowFn Fn() {
    return [this] { return base + std::chrono::milliseconds(offset_ms.load()); };
  }
};

std::string Cells(std::string_view cell, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out.append(cell);
  }
  return out;
}

// Fractions are cut, not rounded (59900 ms gives 59s), and once a larger unit appears the smaller
// ones are written even when zero, as in 1h0m0s.
TEST(FormatDuration, WholeSecondsInHoursMinutesSeconds) {
  struct Case {
    term::Duration d;
    std::string want;
  };
  const Case cases[] = {
      {0s, "0s"},     {45s, "45s"},      {59900ms, "59s"},  {60s, "1m0s"}, {90s, "1m30s"},
      {125s, "2m5s"}, {3600s, "1h0m0s"}, {3725s, "1h2m5s"}, {-5s, "-5s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(c.d), c.want);
  }
}

TEST_F(ProgressTest, ViewShowsBarAndLabel) {
  FakeClock clock;
  progressModel m = newProgressModel(
      "Waiting for email", 30s, [] { return Status{}; }, clock.Fn());
  clock.Set(12s);
  // The label reads the clock directly, but the bar moves only through messages. No tick has been
  // delivered, so all 40 cells are still empty at 12 seconds.
  EXPECT_EQ(m.View(), "\n  " + Cells("░", 40) + "\n  Waiting for email (12s / 30s)\n");
  clock.Set(59900ms);
  EXPECT_NE(m.View().find("(59s / 30s)"), std::string::npos) << "elapsed keeps growing";

  // The start is taken here, while the clock stands at 59.9s. Moving it to 72s leaves 12.1s
  // elapsed, which is shown as 12s.
  progressModel open = newProgressModel(
      "Scanning for verification code", 0s, [] { return Status{}; }, clock.Fn());
  clock.Set(60s + 12s);
  EXPECT_EQ(open.View(), "\n  Scanning for verification code (12s)\n")
      << "no bar without a time-out";

  progressModel ninety = newProgressModel(
      "W", 90s, [] { return Status{}; }, clock.Fn());
  EXPECT_NE(ninety.View().find("(0s / 1m30s)"), std::string::npos);

  // The model was built under the earlier profile and still comes out coloured, so the profile is
  // applied when the view is rendered. The indent stays outside the colour codes.
  UseProfile(style::Profile::kTrueColor);
  EXPECT_EQ(open.View(), "\n  \x1b[38;2;161;161;170mScanning for verification code (12s)\x1b[0m\n");
}

TEST_F(ProgressTest, TicksSetTheTargetAndHoldItAtFull) {
  FakeClock clock;
  progressModel m = newProgressModel(
      "W", 30s, [] { return Status{}; }, clock.Fn());
  struct Case {
    term::Duration at;
    double want;
  };
  // The clock itself stays at zero here, so elapsed time must come from the tick's own time: 12 /
  // 30 = 0.4, while 45 / 30 = 1.5 is held at 1. Each case starts again from the same unchanged
  // model.
  for (Case c : {Case{12s, 0.4}, Case{30s, 1.0}, Case{45s, 1.0}}) {
    auto [next, cmd] = m.Update(tickMsg{clock.base + c.at});
    EXPECT_DOUBLE_EQ(next.progress.Percent(), c.want);
    ASSERT_EQ(cmd.kind(), term::Cmd::Kind::kBatch) << "the next tick and the animation";
    EXPECT_EQ(cmd.commands().size(), 2u);
  }

  progressModel open = newProgressModel(
      "W", 0s, [] { return Status{}; }, clock.Fn());
  // With no time-out there is no fraction to compute, so the target stays at 0 and no animation
  // frame joins the next tick.
  auto [same, cmd] = open.Update(tickMsg{clock.base + 12s});
  EXPECT_EQ(cmd.kind(), term::Cmd::Kind::kTick) << "only the next tick";
  EXPECT_EQ(cmd.delay(), term::Duration(100ms));
  EXPECT_DOUBLE_EQ(same.progress.Percent(), 0.0);

  clock.Set(7s);
  term::Msg t = open.tickCmd().RunNow();
  ASSERT_NE(std::any_cast<tickMsg>(&t), nullptr);
  EXPECT_EQ(std::any_cast<tickMsg>(t).time, clock.base + 7s) << "ticks read the model's clock";
}

TEST_F(ProgressTest, DoneAndCtrlC) {
  progressModel m = newProgressModel("W", 30s, [] { return Status{}; });
  auto [done, quit] = m.Update(actionDoneMsg{Fail("timeout")});
  EXPECT_EQ(quit.kind(), term::Cmd::Kind::kQuit);
  EXPECT_EQ(done.View(), "");
  EXPECT_EQ(done.err.error().text(), "timeout");
  // Leaving `done` false is what lets finishRun tell an interrupted run from a finished one.
  auto [stopped, quit2] = m.Update(term::KeyMsg{"ctrl+c"});
  EXPECT_EQ(quit2.kind(), term::Cmd::Kind::kQuit);
  EXPECT_FALSE(stopped.done);
}

TEST(Spring, StepsFollowTheExactSolution) {
  // x'' + 2*zeta*w*x' + w^2*x = 0 from x(0) = -1 (target 1, start 0), x'(0) = 0.
  auto exact = [](double w, double zeta, double t) {
    // Displacement is measured from the target, so a start at 0 with target 1 is -1, and the
    // expected position is 1 plus the result.
    double x0 = -1.0;
    // Critical damping needs its own formula: the other two would divide by zero here, since `a`
    // and z2 - z1 both vanish at a ratio of 1.
    if (std::abs(zeta - 1.0) < 1e-9) {
      return x0 * (1 + w * t) * std::exp(-w * t);
    }
    if (zeta < 1.0) {
      double a = w * std::sqrt(1 - zeta * zeta);
      return std::exp(-zeta * w * t) * x0 * (std::cos(a * t) + zeta * w / a * std::sin(a * t));
    }
    double z1 = -w * zeta - w * std::sqrt(zeta * zeta - 1);
    double z2 = -w * zeta + w * std::sqrt(zeta * zeta - 1);
    // Follows from the two starting conditions: the coefficients add up to x0, and the starting
    // velocity z1 * (x0 - c2) + z2 * c2 is zero.
    double c2 = -z1 * x0 / (z2 - z1);
    return (x0 - c2) * std::exp(z1 * t) + c2 * std::exp(z2 * t);
  };
  const double dt = 1.0 / 60;
  for (double zeta : {1.0, 0.5, 2.0}) {
    Spring s(dt, 18.0, zeta);
    double pos = 0;
    double vel = 0;
    // Thirty steps cover half a second. Each step starts from the previous result, so an
    // approximate integrator would drift well past the 1e-9 tolerance.
    for (int n = 1; n <= 30; ++n) {
      std::tie(pos, vel) = s.Update(pos, vel, 1.0);
      EXPECT_NEAR(pos, 1.0 + exact(18.0, zeta, n * dt), 1e-9) << "zeta " << zeta << " step " << n;
    }
  }
}

TEST(ProgressBar, AnimatesToTheTargetWithoutOvershootAndIgnoresStaleFrames) {
  ProgressBar::Config config;
  config.show_percentage = false;
  ProgressBar bar(config);
  term::Cmd frame = bar.SetPercent(0.4);
  double last = 0;
  int frames = 0;
  // An empty command marks the end of the animation; the frame limit keeps a spring that doesn't
  // settle from hanging the test.
  while (frame && frames < 1000) {
    auto [next, cmd] = bar.Update(frame.RunNow());
    EXPECT_GE(next.Shown(), last) << "critically damped: never moves back";
    EXPECT_LE(next.Shown(), 0.4 + 1e-9) << "and never overshoots";
    last = next.Shown();
    bar = next;
    frame = cmd;
    ++frames;
  }
  EXPECT_LT(frames, 1000) << "the animation comes to rest";
  EXPECT_NEAR(bar.Shown(), 0.4, 0.001);
  // 0.4 x 40 gives 16 filled cells; the small remaining distance to the target is lost in
  // rounding.
  EXPECT_EQ(bar.View(), Cells("█", 16) + Cells("░", 24));

  // Both frames are taken from the same bar, and the second call replaces the animation begun by
  // the first, so only the later frame still matches the bar's tag.
  term::Cmd old_loop = bar.SetPercent(0.5);
  term::Cmd new_loop = bar.SetPercent(0.9);
  auto [unchanged, none] = bar.Update(old_loop.RunNow());
  EXPECT_FALSE(none) << "a frame of a replaced animation ends it";
  EXPECT_DOUBLE_EQ(unchanged.Shown(), bar.Shown());
  auto [moved, more] = bar.Update(new_loop.RunNow());
  EXPECT_TRUE(more);
  EXPECT_GT(moved.Shown(), bar.Shown());
}

TEST(ProgressBar, CellsRoundAndClamp) {
  ProgressBar::Config config;
  config.show_percentage = false;
  ProgressBar bar(config);
  struct Case {
    double fraction;
    int filled;
  };
  // The rounding edge lies at half a cell: 0.012 x 40 = 0.48 fills none, 0.013 x 40 = 0.52 fills
  // one. Fractions outside 0 to 1 are clamped.
  for (Case c : {Case{0.0, 0}, Case{0.012, 0}, Case{0.013, 1}, Case{0.5, 20}, Case{1.0, 40},
                 Case{1.2, 40}, Case{-0.1, 0}}) {
    EXPECT_EQ(bar.ViewAs(c.fraction), Cells("█", c.filled) + Cells("░", 40 - c.filled))
        << c.fraction;
  }
  // The percentage text takes 5 of the 40 columns, leaving 35 cells; half of that is 17.5, which
  // rounds up to 18.
  ProgressBar with_percent{ProgressBar::Config{}};
  EXPECT_EQ(with_percent.ViewAs(0.5), Cells("█", 18) + Cells("░", 17) + "  50%");
}

TEST_F(ProgressTest, UnderATerminalTheLabelFollowsTheClock) {
  struct Case {
    term::Duration timeout;
    std::string label;
  };
  for (Case c : {Case{30s, "Waiting for email (12s / 30s)"}, Case{0s, "Waiting for email (12s)"}}) {
    testing::PtyHarness pty;
    ASSERT_TRUE(pty.ok());
    FakeClock clock;
    std::promise<void> release;
    // Shared because the action is stored in a std::function, which needs a copyable callable; a
    // plain std::future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    term::Options opts;
    opts.input_fd = pty.terminal();
    opts.output_fd = pty.terminal();
    auto run = std::async(std::launch::async, [&, opts] {
      return RunProgress(
          "Waiting for email", c.timeout,
          [released] {
            released.wait();
            return Status{};
          },
          opts, clock.Fn());
    });
    // Seeing 0s proves the model has already taken its start time. Moving the clock earlier could
    // make 12s the start, and the label would then stay at 0s.
    ASSERT_TRUE(pty.WaitForText("Waiting for email (0s"));
    clock.Set(12s);
    ASSERT_TRUE(pty.WaitForText(c.label));
    if (c.timeout > 0s) {
      // 12 of 30 seconds: the spring settles on 16 of 40 cells.
      ASSERT_TRUE(pty.WaitForText(Cells("█", 16) + Cells("░", 24)));
    }
    // Released only after the label and bar were seen, because the view turns empty as soon as the
    // action is done.
    release.set_value();
    ASSERT_TRUE(run.get().has_value());
    ASSERT_TRUE(pty.WaitForRestore());

    std::string out = pty.Output();
    if (c.timeout <= 0s) {
      EXPECT_EQ(out.find("░"), std::string::npos) << "a zero time-out shows no bar";
      EXPECT_EQ(out.find("█"), std::string::npos);
    }
    testing::VirtualScreen screen;
    screen.Feed(out);
    EXPECT_EQ(screen.Text(), "") << "the bar and label are gone at the end";
    // Gives background tasks up to about five seconds to end before this round's clock and
    // terminal go out of scope.
    for (int i = 0; i < 5000 && term::RunningTasks() > 0; ++i) {
      std::this_thread::sleep_for(1ms);
    }
  }
}

}  // namespace
}  // namespace keld::tui
