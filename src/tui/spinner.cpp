/*
 * Animates a spinner beside a title until the caller's action ends. Init starts two things
 * together, the first tick and the action's task; each accepted tick then advances one frame and
 * schedules the next, so the animation is a chain that ends when a tick is refused. Update returns
 * changed copies, and finishRun turns the last model into the caller's status.
 */
#include "tui/spinner.h"

#include <atomic>

#include "term/keys.h"
#include "tui/theme.h"

namespace keld::tui {
namespace {

// Atomic, so spinners built on different threads still get distinct ids. Copies of a spinner keep
// its id.
std::atomic<int> g_next_id{1};

}  // namespace

Spinner::Spinner(std::vector<std::string> frames, term::Duration interval, style::Style style)
    : frames_(std::move(frames)), interval_(interval), style_(style), id_(g_next_id++) {}

term::Cmd Spinner::Tick() const {
  SpinnerTickMsg msg{id_, tag_};
  return term::Cmd::Tick(interval_, [msg](term::TimePoint) { return term::Msg(msg); });
}

std::pair<Spinner, term::Cmd> Spinner::Update(const term::Msg& msg) const {
  const auto* tick = std::any_cast<SpinnerTickMsg>(&msg);
  // The check for no frames also protects the modulo below from a zero divisor.
  if (tick == nullptr || tick->id != id_ || tick->tag != tag_ || frames_.empty()) {
    return {*this, {}};
  }
  Spinner next = *this;
  next.frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
  // Raised before the next tick is made, so that tick carries the new tag and a repeat of the old
  // one is refused.
  ++next.tag_;
  return {next, next.Tick()};
}

std::string Spinner::View() const {
  if (frames_.empty()) {
    return {};
  }
  return style_.Render(frames_[static_cast<std::size_t>(frame_)]);
}

term::Cmd spinnerModel::Init() const { return term::Cmd::Batch({spinner.Tick(), runAction()}); }

term::Cmd spinnerModel::runAction() const { return actionTask(action); }

std::pair<spinnerModel, term::Cmd> spinnerModel::Update(const term::Msg& msg) const {
  if (std::any_cast<SpinnerTickMsg>(&msg) != nullptr) {
    auto [s, cmd] = spinner.Update(msg);
    spinnerModel next = *this;
    next.spinner = std::move(s);
    return {std::move(next), std::move(cmd)};
  }
  if (auto ended = endOn(*this, msg)) {
    return std::move(*ended);
  }
  return {*this, {}};
}

std::string spinnerModel::View() const {
  // An empty last view leaves no spinner line behind after a finished run.
  if (done) {
    return {};
  }
  return spinner.View() + " " + title + "\n";
}

spinnerModel newSpinnerModel(std::string title, Action action) {
  // Each frame carries its own trailing blank and View adds another, so two blanks precede the
  // title.
  Spinner spinner({"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "}, std::chrono::milliseconds(100),
                  style::Style().Foreground(ColorAccent));
  return spinnerModel{std::move(spinner),
                      std::move(title),
                      std::make_shared<const Action>(std::move(action)),
                      false,
                      {}};
}

Status RunSpinner(std::string title, Action action, const term::Options& options) {
  return finishRun(newSpinnerModel(std::move(title), std::move(action)), options);
}

}  // namespace keld::tui
