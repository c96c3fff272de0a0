// Running the built keld as a user would: a temporary HOME, a chosen environment, captured
// standard output and error, the exit status; and a loopback server that records requests.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace keld::e2e {

/// What one run of keld printed and how it ended.
struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

/// A request the fake service saw.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::string body;
  std::multimap<std::string, std::string> headers;
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

/// A loopback HTTP server that answers with the handlers a test installs and records requests.
class FakeService {
 public:
  FakeService();
  ~FakeService();
  /// Installs a handler for a method and a path pattern (httplib regex syntax).
  void On(const std::string& method, const std::string& pattern,
          std::function<void(const httplib::Request&, httplib::Response&)> handler);
  /// Answers method+pattern with a fixed status and JSON body.
  void Reply(const std::string& method, const std::string& pattern, int status, std::string body);
  /// "http://127.0.0.1:PORT" + suffix.
  std::string URL(const std::string& suffix = "/api") const;
  /// The requests seen so far by the installed handlers, in arrival order.
  std::vector<SeenRequest> Requests() const;
  void Start();
  /// Starts the server and returns the environment that points keld at it with the key "kv_test".
  std::map<std::string, std::string> Env();

 private:
  void Record(const httplib::Request& req);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  bool started_ = false;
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

/// Runs keld under a pseudo-terminal (80x24); `out` holds what the terminal received. A run that
/// shows nothing for ten seconds is given up on rather than hanging the test.
RunResult RunInTerminal(const std::vector<std::string>& args, const std::string& home,
                        const std::map<std::string, std::string>& env = {},
                        const TerminalCue& cue = {});

/// The environment keld runs with: HOME, a plain PATH, the sanitizers' settings, then `extra`
/// (an empty value unsets the variable); as NAME=VALUE strings.
std::vector<std::string> ChildEnvironment(const std::string& home,
                                          const std::map<std::string, std::string>& extra);

/// Pointers to the strings, ended by a null pointer, as execve takes them.
std::vector<char*> Pointers(std::vector<std::string>& v);

}  // namespace keld::e2e
