// The spinner widget (frames, interval, style) and the spinner runner: an inline program that
// animates a spinner beside a title while the caller's action runs on another thread.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "style/style.h"
#include "term/cmd.h"
#include "term/program.h"
#include "tui/runner.h"

namespace keld::tui {

/// A spinner's clock signal; `id` and `tag` keep several spinners and restarts apart.
struct SpinnerTickMsg {
  int id = 0;
  int tag = 0;
};

/// A spinner widget: shows one frame at a time in its style, advancing once per interval.
class Spinner {
 public:
  /// A spinner over `frames`; the first frame shows first.
  Spinner(std::vector<std::string> frames, term::Duration interval, style::Style style);

  /// The tick that starts the animation (after one interval).
  term::Cmd Tick() const;

  /// Advances on its own ticks and returns the next one; other messages change nothing.
  std::pair<Spinner, term::Cmd> Update(const term::Msg& msg) const;

  /// The current frame in the spinner's style.
  std::string View() const;

  /// Index of the current frame.
  int frame() const { return frame_; }

 private:
  std::vector<std::string> frames_;
  term::Duration interval_;
  style::Style style_;
  int id_;
  int tag_ = 0;
  int frame_ = 0;
};

/// The spinner runner's model.
struct spinnerModel {
  Spinner spinner;
  std::string title;
  std::shared_ptr<const Action> action;
  bool done = false;
  Status err;

  /// The spinner's first tick and the action's task, together.
  term::Cmd Init() const;
  /// Spinner ticks animate; actionDoneMsg records the result and quits; "ctrl+c" quits at once.
  std::pair<spinnerModel, term::Cmd> Update(const term::Msg& msg) const;
  /// "<frame> <title>\n" while running; empty once done.
  std::string View() const;
  /// The task that runs the action and delivers actionDoneMsg.
  term::Cmd runAction() const;
};

/// The model with the braille frames, a 100 ms interval and the accent colour.
spinnerModel newSpinnerModel(std::string title, Action action);

/// Runs `action` under a spinner titled `title`, inline. Returns the action's error (unchanged),
/// "interrupted" if the user pressed ctrl+c first, or the framework's error.
Status RunSpinner(std::string title, Action action, const term::Options& options = {});

}  // namespace keld::tui
