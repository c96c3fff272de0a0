/*
 * Draws a progress bar whose fill follows its target like a damped spring, and runs the model that
 * shows it above a title and the elapsed time while an action works. A tick every 100 ms sets a
 * new target from the elapsed share of the timeout, and each new target starts a chain of frame
 * messages that move the fill until it rests. A frame carries the bar's id and a tag, so that
 * frames for another bar or an older target are dropped. The Update methods are const and return
 * the next state with the command to run, and both must be taken over by the caller.
 */
#include "tui/progress.h"

#include <gnu/lib-names.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/library.h"
#include "term/keys.h"
#include "text/strings.h"
#include "text/width.h"
#include "tui/theme.h"

namespace keld::tui {
namespace {

// Atomic so that bars made on different threads get different ids. Copying a bar keeps its id, so
// the copy returned by Update still accepts its frames.
std::atomic<int> g_next_id{1};

// The exponential, sine and cosine, from the C maths library loaded on the first spring: linked,
// the library would be mapped and relocated at every start of keld, for a bar few commands draw.
struct Maths {
  double (*exp)(double) = nullptr;
  double (*sin)(double) = nullptr;
  double (*cos)(double) = nullptr;
};

// The functions, or all null when the library (part of the C library's package) cannot be loaded.
const Maths& LoadedMaths() {
  // A static local is initialised once, even with several threads, so a failed load is remembered
  // and not tried again.
  static const Maths maths = [] {
    Maths m;
    auto lib = base::OpenLibrary(LIBM_SO, "maths library");
    if (!lib) {
      return m;
    }
    std::string missing;
    base::FindSymbol(*lib, "exp", m.exp, missing);
    base::FindSymbol(*lib, "sin", m.sin, missing);
    base::FindSymbol(*lib, "cos", m.cos, missing);
    // All or nothing: one missing symbol clears the others, which lets the caller test exp alone.
    return missing.empty() ? m : Maths{};
  }();
  return maths;
}

}  // namespace

// For a fixed dt, the new position and velocity are linear in the old ones, so the costly
// functions run once here and Update only multiplies by four coefficients.
Spring::Spring(double dt, double frequency, double damping) {
  // Closed-form step of x'' + 2*zeta*omega*x' + omega^2*x = 0, after Ryan Juckett's derivation.
  constexpr double kEpsilon = 1e-4;
  double omega = std::max(0.0, frequency);
  double zeta = std::max(0.0, damping);
  if (omega < kEpsilon) {
    return;  // no spring: stay put
  }
  const Maths& maths = LoadedMaths();
  if (maths.exp == nullptr) {
    pos_pos_ = pos_vel_ = vel_pos_ = vel_vel_ = 0;  // no animation: every step lands on the target
    return;
  }
  // The band around 1 goes to the last branch because the other two divide by span or alpha, and
  // both shrink to zero as zeta nears 1.
  if (zeta > 1.0 + kEpsilon) {
    double za = -omega * zeta;
    double zb = omega * std::sqrt(zeta * zeta - 1.0);
    double z1 = za - zb;
    double z2 = za + zb;
    double e1 = maths.exp(z1 * dt);
    double e2 = maths.exp(z2 * dt);
    double span = z2 - z1;
    pos_pos_ = (z2 * e1 - z1 * e2) / span;
    pos_vel_ = (e2 - e1) / span;
    vel_pos_ = z1 * z2 * (e1 - e2) / span;
    vel_vel_ = (z2 * e2 - z1 * e1) / span;
  } else if (zeta < 1.0 - kEpsilon) {
    double omega_zeta = omega * zeta;
    double alpha = omega * std::sqrt(1.0 - zeta * zeta);
    double e = maths.exp(-omega_zeta * dt);
    double c = maths.cos(alpha * dt);
    double s = maths.sin(alpha * dt);
    double damped_sin = e * omega_zeta * s / alpha;
    pos_pos_ = e * c + damped_sin;
    pos_vel_ = e * s / alpha;
    vel_pos_ = -e * s * alpha - omega_zeta * damped_sin;
    vel_vel_ = e * c - damped_sin;
  } else {
    // With omega 10 and dt 0.1, e is 0.368, giving pos_pos_ 0.736, pos_vel_ 0.037, vel_pos_ -3.68
    // and vel_vel_ 0. From rest at 0 with target 1, one step reaches 0.264.
    double e = maths.exp(-omega * dt);
    double time_exp = dt * e;
    double time_exp_freq = time_exp * omega;
    pos_pos_ = time_exp_freq + e;
    pos_vel_ = time_exp;
    vel_pos_ = -omega * time_exp_freq;
    vel_vel_ = -time_exp_freq + e;
  }
}

std::pair<double, double> Spring::Update(double pos, double vel, double target) const {
  // The equation comes to rest at zero, so the step works on the distance from the target and adds
  // the target back to the position only.
  double offset = pos - target;
  return {offset * pos_pos_ + vel * pos_vel_ + target, offset * vel_pos_ + vel * vel_vel_};
}

// The styles and the spring read config_, as the parameter has been moved from, so config_ must be
// declared before them.
ProgressBar::ProgressBar(Config config)
    : config_(std::move(config)),
      full_style_(style::Style().Foreground(config_.full_color)),
      empty_style_(style::Style().Foreground(config_.empty_color)),
      spring_(1.0 / std::max(1, config_.fps), config_.frequency, config_.damping),
      id_(g_next_id++) {}

// Changes this bar and returns the first frame's command; unless that is run, the fill stays where
// it is.
term::Cmd ProgressBar::SetPercent(double fraction) {
  target_ = std::clamp(fraction, 0.0, 1.0);
  ++tag_;  // any frame loop still running for an older target stops at its next frame
  return NextFrame();
}

term::Cmd ProgressBar::NextFrame() const {
  ProgressFrameMsg msg{id_, tag_};
  // Uses the same lower bound on fps as the spring's dt, so timer and physics agree: 50 frames a
  // second make 20 ms for both.
  auto step = std::chrono::duration_cast<term::Duration>(std::chrono::seconds(1)) /
              std::max(1, config_.fps);
  return term::Cmd::Tick(step, [msg](term::TimePoint) { return term::Msg(msg); });
}

bool ProgressBar::IsAnimating() const {
  // Both must be small: a spring passing its target is near but fast, and at the peak of an
  // overshoot it is slow but away from it.
  return !(std::abs(shown_ - target_) < 0.001 && std::abs(velocity_) < 0.01);
}

std::pair<ProgressBar, term::Cmd> ProgressBar::Update(const term::Msg& msg) const {
  const auto* frame = std::any_cast<ProgressFrameMsg>(&msg);
  if (frame == nullptr || frame->id != id_ || frame->tag != tag_) {
    return {*this, {}};
  }
  // SetPercent orders a frame even when the bar is already at rest; that frame ends here.
  if (!IsAnimating()) {
    return {*this, {}};
  }
  ProgressBar next = *this;
  std::tie(next.shown_, next.velocity_) = spring_.Update(shown_, velocity_, target_);
  term::Cmd cmd = next.IsAnimating() ? next.NextFrame() : term::Cmd();
  return {std::move(next), std::move(cmd)};
}

std::string ProgressBar::ViewAs(double fraction) const {
  std::string percent;
  if (config_.show_percentage) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %3.0f%%", std::clamp(fraction, 0.0, 1.0) * 100.0);
    percent = buf;
  }
  // The percentage takes its room from the width. Padded to five columns, it leaves 35 cells of
  // 40; at one half, 17.5 rounds up to 18 full and 17 empty.
  int cells = std::max(0, config_.width - text::DisplayWidth(percent));
  // The nearest whole number of cells, halves rounded up (as std::lround, which would need the
  // maths library).
  double want = static_cast<double>(cells) * fraction;
  int filled = 0;
  // The fraction isn't clamped here, so the bounds are tested before the cast, which keeps both
  // repeat counts from going negative.
  if (want >= cells) {
    filled = cells;
  } else if (want > 0) {
    filled = static_cast<int>(want);
    filled += want - filled >= 0.5 ? 1 : 0;
  }
  std::string out = full_style_.Render(text::Repeat(config_.full, filled));
  out += empty_style_.Render(text::Repeat(config_.empty, cells - filled));
  return out + percent;
}

std::string formatDuration(term::Duration d) {
  long long total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  std::string out = total < 0 ? "-" : "";
  // Negated as unsigned, because the lowest signed value has no positive counterpart.
  unsigned long long s = total < 0 ? 0ULL - static_cast<unsigned long long>(total)
                                   : static_cast<unsigned long long>(total);
  unsigned long long h = s / 3600;
  unsigned long long m = s % 3600 / 60;
  if (h > 0) {
    out += std::to_string(h) + "h";
  }
  // Minutes appear after hours even when zero: 3605 seconds give "1h0m5s".
  if (h > 0 || m > 0) {
    out += std::to_string(m) + "m";
  }
  return out + std::to_string(s % 60) + "s";
}

term::Cmd progressModel::tickCmd() const {
  // Copied so that the closure doesn't depend on this model, which may be replaced before the
  // timer fires.
  NowFn clock = now;
  return term::Cmd::Tick(std::chrono::milliseconds(100),
                         [clock](term::TimePoint) { return term::Msg(tickMsg{clock()}); });
}

term::Cmd progressModel::Init() const { return term::Cmd::Batch({tickCmd(), actionTask(action)}); }

std::pair<progressModel, term::Cmd> progressModel::Update(const term::Msg& msg) const {
  if (std::any_cast<ProgressFrameMsg>(&msg) != nullptr) {
    auto [bar, cmd] = progress.Update(msg);
    progressModel next = *this;
    next.progress = std::move(bar);
    return {std::move(next), std::move(cmd)};
  }
  if (const auto* tick = std::any_cast<tickMsg>(&msg)) {
    // Without a timeout there is no share to show, but the tick must still be renewed.
    if (timeout <= term::Duration::zero()) {
      return {*this, tickCmd()};
    }
    // Floating-point durations make the division below a fraction: 15 s of 60 s is 0.25, where
    // whole units would give 0.
    std::chrono::duration<double> elapsed = tick->time - start;
    std::chrono::duration<double> limit = timeout;
    progressModel next = *this;
    term::Cmd animate = next.progress.SetPercent(std::min(1.0, elapsed / limit));
    return {std::move(next), term::Cmd::Batch({tickCmd(), std::move(animate)})};
  }
  if (auto ended = endOn(*this, msg)) {
    return std::move(*ended);
  }
  return {*this, {}};
}

std::string progressModel::View() const {
  if (done) {
    return {};
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - start);
  if (timeout <= term::Duration::zero()) {
    std::string label = title + " (" + formatDuration(elapsed) + ")";
    return "\n  " + MutedStyle.Render(label) + "\n";
  }
  std::string label = title + " (" + formatDuration(elapsed) + " / " +
                      formatDuration(std::chrono::duration_cast<std::chrono::seconds>(timeout)) +
                      ")";
  return "\n  " + progress.View() + "\n  " + MutedStyle.Render(label) + "\n";
}

progressModel newProgressModel(std::string title, term::Duration timeout, Action action,
                               NowFn now) {
  // An empty clock must be replaced before the start time is read from it.
  if (!now) {
    now = [] { return term::Clock::now(); };
  }
  ProgressBar::Config config;
  config.full_color = std::string(ColorAccent);
  config.show_percentage = false;
  term::TimePoint start = now();
  // Values are matched to fields by position, so their order must follow the struct. Copies of the
  // model share one action through the pointer.
  return progressModel{ProgressBar(std::move(config)),
                       std::move(title),
                       timeout,
                       start,
                       std::make_shared<const Action>(std::move(action)),
                       false,
                       {},
                       std::move(now)};
}

Status RunProgress(std::string title, term::Duration timeout, Action action,
                   const term::Options& options, NowFn now) {
  return finishRun(newProgressModel(std::move(title), timeout, std::move(action), std::move(now)),
                   options);
}

}  // namespace keld::tui
