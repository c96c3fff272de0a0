// Messages and commands of the terminal runtime: a message is any value; a command is work the
// runtime does for a model (a task on another thread, a tick, a batch, quit) that yields messages.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace keld::term {

/// Any value delivered to a model's Update.
using Msg = std::any;

/// The runtime's clock and its units.
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

/// Sent at start and on every resize: the terminal's size in cells.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

/// Ends the program when it reaches the runtime (a task may return it, too).
struct QuitMsg {};

/// A command; the empty command does nothing. Cheap to copy.
class Cmd {
 public:
  /// What a command does.
  enum class Kind { kNone, kTask, kTick, kBatch, kQuit, kSend };

  Cmd() = default;

  /// Runs `fn` on a thread of its own; the message it returns is delivered to Update
  /// (an empty std::any delivers nothing). `fn` must not throw.
  static Cmd Task(std::function<Msg()> fn);

  /// After `delay`, calls `fn` with the time on the UI thread and delivers its message.
  static Cmd Tick(Duration delay, std::function<Msg(TimePoint)> fn);

  /// Runs all of `cmds` at once; empty commands are dropped.
  static Cmd Batch(std::vector<Cmd> cmds);

  /// Ends the program after the current message.
  static Cmd Quit();

  /// Writes `bytes` to the terminal as they are, between two frames: for the program's own
  /// control sequences (such as a clipboard request), never for outside text, which reaches
  /// the terminal only through a view and its filter.
  static Cmd Send(std::string bytes);

  Kind kind() const { return kind_; }
  explicit operator bool() const { return kind_ != Kind::kNone; }

  /// The commands of a batch.
  const std::vector<Cmd>& commands() const { return batch_; }

  /// The delay of a tick.
  Duration delay() const { return delay_; }

  /// The bytes of a send.
  const std::string& bytes() const { return bytes_; }

  /// Runs a task or a tick's function here and now, on the calling thread (models' tests and
  /// nested models use it); a tick receives `now`. Other kinds give an empty message.
  Msg RunNow(TimePoint now = Clock::now()) const;

 private:
  Kind kind_ = Kind::kNone;
  std::function<Msg()> task_;
  std::function<Msg(TimePoint)> tick_;
  Duration delay_{};
  std::vector<Cmd> batch_;
  std::string bytes_;
};

}  // namespace keld::term
