/*
 * Starts the built keld as a child process with a home directory of the test's choosing, collects
 * what it writes and returns that with its exit status. RunKeld and RunKeldTo both go through Run,
 * which works with pipes and fork; RunInTerminal uses a pseudo-terminal and can react to text as
 * it appears. Both paths take the program from KeldPath and the variables from ChildEnvironment,
 * which copies only the sanitizer options from the test's own environment. A run whose pipes or
 * terminal cannot be set up returns the default result, with status -1.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/loopback_server.h"
#include "support/pty_harness.h"

namespace keld::e2e {

namespace fs = std::filesystem;

TempHome::TempHome() {
  // mkdtemp rewrites the X's in place, so the template has to be a writable array; path_ keeps its
  // own copy.
  char tmpl[] = "/tmp/keld-home-XXXXXX";
  path_ = mkdtemp(tmpl);
}

TempHome::~TempHome() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing, which in a
  // destructor would end the whole test program.
  fs::remove_all(path_, ec);
}

std::string TempHome::ReadConfig() const {
  std::ifstream in(ConfigFile());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TempHome::WriteConfig(const std::string& json) const {
  fs::create_directories(fs::path(ConfigFile()).parent_path());
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before a following keld run opens it.
  std::ofstream(ConfigFile()) << json;
}

std::string ClosedPortURL() {
  return "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/api";
}

std::string KeldPath() {
  const char* dir = std::getenv("KELD_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/src/keld";
}

std::vector<std::string> ChildEnvironment(const std::string& home,
                                          const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env = {{"HOME", home}, {"PATH", "/usr/bin:/bin"}};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) {
      env[keep] = v;
    }
  }
  // Applied last, so a test can replace or remove even HOME and PATH: {"PATH", ""} erases the
  // default set above.
  for (const auto& [k, v] : extra) {
    if (v.empty()) {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) {
    out.push_back(k + "=" + v);
  }
  return out;
}

std::vector<char*> Pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) {
    // The pointers lead into v's own strings, so v must outlive the result and stay unchanged
    // while it is in use.
    p.push_back(s.data());
  }
  p.push_back(nullptr);
  return p;
}

namespace {

int WaitStatus(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) {
    return WEXITSTATUS(st);
  }
  // Follows the shell's convention: a child killed by SIGPIPE, signal 13, gives 141.
  return 128 + WTERMSIG(st);
}

// Runs keld with `input` on standard input, its standard output sent `to`, and SIGPIPE as given.
RunResult Run(const std::vector<std::string>& args, const std::string& home,
              const std::map<std::string, std::string>& env, const std::string& input, Stdout to,
              Sigpipe sigpipe) {
  int in[2], out[2], err[2], gone[2];
  // Close-on-exec keeps the original pipe ends out of keld, while the copies dup2 makes stay open.
  // If keld inherited in[1], it would hold its own standard input open and never see the end of
  // it.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(gone, O_CLOEXEC) != 0) {
    return {};
  }
  close(gone[0]);  // the reader of kClosedPipe is gone before keld starts
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  std::vector<std::string> argv = {KeldPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envv = ChildEnvironment(home, env);
  auto argp = Pointers(argv);
  auto envp = Pointers(envv);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    switch (to) {
      case Stdout::kPipe:
        dup2(out[1], 1);
        break;
      case Stdout::kFull:
        dup2(full, 1);
        break;
      case Stdout::kClosed:
        close(1);
        break;
      case Stdout::kClosedPipe:
        dup2(gone[1], 1);
        break;
    }
    dup2(err[1], 2);
    // As a shell would, whatever this test process does with SIGPIPE itself.
    signal(SIGPIPE, sigpipe == Sigpipe::kIgnored ? SIG_IGN : SIG_DFL);
    execve(argp[0], argp.data(), envp.data());
    // _exit skips the exit handlers and buffered output copied from the test process; 127 is the
    // shell's status for a command that could not be run.
    _exit(127);
  }
  // The parent must drop its copies of the write ends, or the loop below would never see the end
  // of keld's output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(gone[1]);
  if (full >= 0) {
    close(full);
  }
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    (void)!write(in[1], input.data(), input.size());
  }
  close(in[1]);
  RunResult r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as readable so that read can return 0 and the entry be closed; poll skips
      // entries whose descriptor is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        continue;
      }
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  r.status = WaitStatus(pid);
  return r;
}

}  // namespace

RunResult RunKeld(const std::vector<std::string>& args, const std::string& home,
                  const std::map<std::string, std::string>& env, const std::string& input) {
  return Run(args, home, env, input, Stdout::kPipe, Sigpipe::kDefault);
}

RunResult RunKeldTo(Stdout to, Sigpipe sigpipe, const std::vector<std::string>& args,
                    const std::string& home, const std::map<std::string, std::string>& env) {
  return Run(args, home, env, "", to, sigpipe);
}

RunResult RunInTerminal(const std::vector<std::string>& args, const std::string& home,
                        const std::map<std::string, std::string>& env, const TerminalCue& cue,
                        const std::string& stderr_file) {
  std::vector<std::string> argv = {KeldPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto full_env = env;
  // An empty TERM counts as given, so it passes through and ChildEnvironment unsets the variable.
  if (!full_env.count("TERM")) {
    full_env["TERM"] = "xterm-256color";
  }
  testing::PtyHarness pty(80, 24);
  pid_t pid = pty.Spawn(argv, ChildEnvironment(home, full_env), stderr_file);
  if (pid < 0) {
    return {};
  }
  RunResult r;
  bool cued = cue.text.empty();
  bool exited = false;
  int st = 0;
  std::size_t shown = 0;
  auto last_news = std::chrono::steady_clock::now();
  for (;;) {
    std::string out = pty.Output();
    if (out.size() != shown) {
      shown = out.size();
      last_news = std::chrono::steady_clock::now();
    }
    if (!cued && out.find(cue.text) != std::string::npos) {
      cued = true;
      cue.then(pty.keyboard(), pid);
    }
    if (waitpid(pid, &st, WNOHANG) == pid) {
      exited = true;
      break;
    }
    if (std::chrono::steady_clock::now() - last_news > std::chrono::seconds(10)) {
      break;  // nothing for ten seconds
    }
    pty.WaitFor([&](const std::string& now) { return now.size() != shown; },
                std::chrono::milliseconds(20));
  }
  if (!exited) {
    kill(pid, SIGHUP);  // as closing the terminal would
  }
  pty.Drain();
  r.out = pty.Output();
  r.status = exited ? (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) : WaitStatus(pid);
  if (!stderr_file.empty()) {
    std::ifstream in(stderr_file);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return r;
}

}  // namespace keld::e2e
