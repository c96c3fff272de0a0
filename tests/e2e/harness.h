// Running the built keld as a user would: a temporary HOME, a chosen environment, captured
// standard output and error, the exit status. The service keld talks to is a LoopbackServer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace keld::e2e {

using testing::LoopbackServer;
using testing::SeenRequest;

/// What one run of keld printed and how it ended.
struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

/// A temporary home directory, removed at the end.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::string& path() const { return path_; }
  std::string ConfigFile() const { return path_ + "/.config/keld/config.json"; }
  std::string ReadConfig() const;
  void WriteConfig(const std::string& json) const;

 private:
  std::string path_;
};

/// "http://127.0.0.1:PORT/api" for a loopback port that nothing listens on (bound, then closed).
std::string ClosedPortURL();

/// The built keld binary.
std::string KeldPath();

/// Runs keld with `args`, HOME set to `home`, a minimal environment plus `env`
/// (an empty value unsets the variable), and `input` on standard input.
RunResult RunKeld(const std::vector<std::string>& args, const std::string& home,
                  const std::map<std::string, std::string>& env = {},
                  const std::string& input = "");

/// Where keld's standard output goes in RunKeldTo.
enum class Stdout {
  kPipe,        // a pipe the test reads, as RunKeld does
  kFull,        // /dev/full: every write fails with "no space left on device"
  kClosed,      // no descriptor 1 at all (`>&-`)
  kClosedPipe,  // a pipe whose reader has gone before keld writes
};

/// What SIGPIPE does to keld: the default (the process dies) or ignored, as some parents leave it.
enum class Sigpipe { kDefault, kIgnored };

/// RunKeld with standard output sent `to` and SIGPIPE as given; `out` is empty unless kPipe.
RunResult RunKeldTo(Stdout to, Sigpipe sigpipe, const std::vector<std::string>& args,
                    const std::string& home, const std::map<std::string, std::string>& env = {});

/// Something to do once a run under a pseudo-terminal has drawn `text`: `then` gets the test's
/// end of the terminal and keld's process ID (to type a key or send a signal).
struct TerminalCue {
  std::string text;
  std::function<void(int terminal, int pid)> then;
};

/// Runs keld under a pseudo-terminal (80x24); `out` holds what the terminal received. With
/// `stderr_file`, standard error goes into that file instead (`keld ... 2>file` typed in a
/// terminal) and `err` holds it. A run that shows nothing for ten seconds is given up on rather
/// than hanging the test.
RunResult RunInTerminal(const std::vector<std::string>& args, const std::string& home,
                        const std::map<std::string, std::string>& env = {},
                        const TerminalCue& cue = {}, const std::string& stderr_file = "");

/// The environment keld runs with: HOME, a plain PATH, the sanitizers' settings, then `extra`
/// (an empty value unsets the variable); as NAME=VALUE strings.
std::vector<std::string> ChildEnvironment(const std::string& home,
                                          const std::map<std::string, std::string>& extra);

/// Pointers to the strings, ended by a null pointer, as execve takes them.
std::vector<char*> Pointers(std::vector<std::string>& v);

}  // namespace keld::e2e
