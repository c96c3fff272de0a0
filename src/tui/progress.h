// The progress-bar widget (cells, colours, spring animation towards a target fraction) and the
// progress runner: an inline program that fills the bar with the time spent against a time-out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "style/style.h"
#include "term/cmd.h"
#include "term/program.h"
#include "tui/runner.h"

namespace keld::tui {

/// A damped harmonic spring stepped at a fixed time step (exact for each step).
class Spring {
 public:
  /// `dt` in seconds, angular frequency, damping ratio (1 is critical damping).
  Spring(double dt, double frequency, double damping);

  /// Position and velocity one step later, pulled towards `target`.
  std::pair<double, double> Update(double pos, double vel, double target) const;

 private:
  double pos_pos_ = 1;
  double pos_vel_ = 0;
  double vel_pos_ = 0;
  double vel_vel_ = 1;
};

/// A frame of a progress bar's animation; `id` and `tag` keep bars and restarts apart.
struct ProgressFrameMsg {
  int id = 0;
  int tag = 0;
};

/// A progress bar whose shown fraction follows the set one with a spring.
class ProgressBar {
 public:
  /// The bar's looks and motion.
  struct Config {
    int width = 40;
    std::string full = "█";
    std::string full_color = "#7571F9";
    std::string empty = "░";
    std::string empty_color = "#606060";
    bool show_percentage = true;
    double frequency = 18.0;
    double damping = 1.0;
    int fps = 60;
  };

  explicit ProgressBar(Config config);

  /// Sets the target fraction (held between 0 and 1) and returns the animation's next frame.
  term::Cmd SetPercent(double fraction);

  /// Steps the animation on its own frames; other messages change nothing.
  std::pair<ProgressBar, term::Cmd> Update(const term::Msg& msg) const;

  /// The bar at the shown fraction.
  std::string View() const { return ViewAs(shown_); }

  /// The bar at `fraction`: fraction x width cells filled, rounded, the rest empty.
  std::string ViewAs(double fraction) const;

  /// The target fraction.
  double Percent() const { return target_; }
  /// The fraction shown now.
  double Shown() const { return shown_; }
  /// True while the shown fraction is still moving.
  bool IsAnimating() const;

 private:
  term::Cmd NextFrame() const;

  Config config_;
  style::Style full_style_;
  style::Style empty_style_;
  Spring spring_;
  int id_;
  int tag_ = 0;
  double target_ = 0;
  double shown_ = 0;
  double velocity_ = 0;
};

/// The progress runner's clock signal.
struct tickMsg {
  term::TimePoint time;
};

/// Where the progress runner reads the time (tests drive it).
using NowFn = std::function<term::TimePoint()>;

/// The progress runner's model.
struct progressModel {
  ProgressBar progress;
  std::string title;
  term::Duration timeout{};
  term::TimePoint start;
  std::shared_ptr<const Action> action;
  bool done = false;
  Status err;
  NowFn now;

  /// The first tick and the action's task, together.
  term::Cmd Init() const;
  /// Ticks move the bar's target to elapsed / timeout (at most 1); frames animate it;
  /// actionDoneMsg records the result and quits; "ctrl+c" quits at once.
  std::pair<progressModel, term::Cmd> Update(const term::Msg& msg) const;
  /// An empty line, the bar (when the time-out is known) and the label; empty once done.
  std::string View() const;
  /// The tick that delivers tickMsg with the current time after 100 ms.
  term::Cmd tickCmd() const;
};

/// The model: a 40-cell bar in the accent colour without percentage; `start` is now().
progressModel newProgressModel(std::string title, term::Duration timeout, Action action,
                               NowFn now = {});

/// Whole seconds written as 0s, 45s, 1m0s, 2m5s, 1h0m0s.
std::string formatDuration(term::Duration d);

/// Runs `action` under a progress bar measuring time against `timeout` (zero or less: no bar),
/// inline. Returns as RunSpinner does.
Status RunProgress(std::string title, term::Duration timeout, Action action,
                   const term::Options& options = {}, NowFn now = {});

}  // namespace keld::tui
