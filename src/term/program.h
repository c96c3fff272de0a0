// The terminal runtime's program loop: runs a model (Init / Update / View) inline or in the
// alternate screen, with keys, window sizes, tasks, ticks, signals and terminal restoration.
#pragma once

#include <chrono>
#include <concepts>
#include <string>
#include <utility>

#include "base/error.h"
#include "term/cmd.h"
#include "term/keys.h"
#include "term/render.h"

namespace keld::term {

/// Options::input_fd: find the terminal (standard input if it is one, else /dev/tty).
inline constexpr int kAutoInput = -2;
/// Options::input_fd: read no keys (ctrl+c then arrives only as SIGINT).
inline constexpr int kNoInput = -1;

/// How a program runs. The defaults: inline on standard output, keys from the terminal.
struct Options {
  Screen screen = Screen::kInline;
  int output_fd = 1;
  int input_fd = kAutoInput;
  /// How long a lone ESC waits for the rest of an escape sequence.
  std::chrono::milliseconds esc_timeout{50};
  /// Upper bound on redraws per second.
  int max_fps = 60;
};

/// A model behind an interface, for the runtime and for holding models of different types.
class AnyModel {
 public:
  virtual ~AnyModel() = default;
  /// The first command.
  virtual Cmd Init() = 0;
  /// Applies a message, replacing the model, and returns the next command.
  virtual Cmd Update(const Msg& msg) = 0;
  /// The text to show.
  virtual std::string View() const = 0;
};

/// A model value: `Update` returns a changed copy and at most one command.
template <class M>
concept Model = std::movable<M> && requires(const M& m, const Msg& msg) {
  { m.Init() } -> std::convertible_to<Cmd>;
  { m.Update(msg) } -> std::same_as<std::pair<M, Cmd>>;
  { m.View() } -> std::convertible_to<std::string>;
};

namespace detail {
template <Model M>
class ModelAdapter final : public AnyModel {
 public:
  explicit ModelAdapter(M m) : model(std::move(m)) {}
  Cmd Init() override { return model.Init(); }
  Cmd Update(const Msg& msg) override {
    std::pair<M, Cmd> next = model.Update(msg);
    model = std::move(next.first);
    return std::move(next.second);
  }
  std::string View() const override { return model.View(); }
  M model;
};
}  // namespace detail

/// Runs `model` until a quit command, a QuitMsg, SIGTERM ("terminated"), SIGHUP ("hangup") or
/// SIGQUIT ("quit").
/// Key presses arrive as KeyMsg, SIGINT as the key "ctrl+c", sizes as WindowSizeMsg (first
/// message after Init and on every resize). The terminal is restored on every way out. Only one
/// program runs at a time in a process.
Status RunAny(AnyModel& model, const Options& options = {});

/// Runs a model value and returns its final state.
template <Model M>
Result<M> Run(M model, const Options& options = {}) {
  detail::ModelAdapter<M> adapter(std::move(model));
  if (Status st = RunAny(adapter, options); !st) {
    return std::unexpected(st.error());
  }
  return std::move(adapter.model);
}

/// Task threads still alive in this process (tests wait for it to drop to zero).
int RunningTasks();

}  // namespace keld::term
