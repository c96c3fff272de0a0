// Test support: a pseudo-terminal whose far side is read on a thread of its own, so a program
// (in this process, or a child started on it) can run on the near side while the test types
// keys, resizes and inspects what was drawn.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace keld::testing {

/// An open pseudo-terminal pair with a reader that collects everything the program writes.
class PtyHarness {
 public:
  /// Opens the pair with the given size in cells; check ok() before use.
  explicit PtyHarness(int cols = 80, int rows = 24);
  ~PtyHarness();
  PtyHarness(const PtyHarness&) = delete;
  PtyHarness& operator=(const PtyHarness&) = delete;

  /// True when the pair could be opened.
  bool ok() const { return master_ >= 0; }

  /// The terminal side that a program reads keys from and draws on.
  int terminal() const { return slave_; }

  /// The test's side, where typed keys go in (as Type does).
  int keyboard() const { return master_; }

  /// Starts the program `argv[0]` with `argv` and the environment `env` (NAME=VALUE) as the
  /// leader of a new session whose controlling terminal this is, standard input, output and
  /// error on it; standard error goes into the file `stderr_file` instead when one is named.
  /// Returns the process ID (the caller waits for it), or -1.
  pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env,
              const std::string& stderr_file = "");

  /// Types bytes as if from the keyboard.
  void Type(std::string_view bytes);

  /// Changes the terminal's size (the caller raises SIGWINCH: this process is not its session).
  void Resize(int cols, int rows);

  /// The terminal's current settings.
  struct termios Attributes() const;

  /// Everything written to the terminal so far.
  std::string Output() const;

  /// Waits until `pred` holds for the output; false if it did not within a generous limit.
  bool WaitFor(const std::function<bool(const std::string&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

  /// Waits until the output contains `needle` after byte `from`.
  bool WaitForText(std::string_view needle, std::size_t from = 0);

  /// Waits until the output ends the way the runtime leaves a terminal (cursor shown again);
  /// a finished run's last bytes may still be on their way to the reader.
  bool WaitForRestore();

  /// For a started program that has finished: stops the background reader, closes the near
  /// side (terminal() and Attributes() are gone) and reads what is still on its way, so that
  /// Output() is whole.
  void Drain();

 private:
  void ReadLoop();
  void StopReader();

  int master_ = -1;
  int slave_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  bool stop_ = false;
  std::thread reader_;
};

}  // namespace keld::testing
