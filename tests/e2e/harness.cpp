#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/test_server.h"

namespace keld::e2e {

namespace fs = std::filesystem;

std::string SeenRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) {
      return v;
    }
  }
  return "";
}

bool SeenRequest::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

FakeService::FakeService() = default;

void FakeService::Record(const httplib::Request& req) {
  SeenRequest r;
  r.method = req.method;
  r.path = req.path;
  auto q = req.target.find('?');
  r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  r.body = req.body;
  for (const auto& [k, v] : req.headers) {
    r.headers.emplace(k, v);
  }
  std::lock_guard lock(mu_);
  seen_.push_back(std::move(r));
}

FakeService::~FakeService() {
  server_.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void FakeService::On(const std::string& method, const std::string& pattern,
                     std::function<void(const httplib::Request&, httplib::Response&)> user) {
  // Recorded before the handler answers, so a test that reads Requests() after keld has exited
  // finds every request keld made (to a path some handler serves).
  auto handler = [this, user](const httplib::Request& req, httplib::Response& res) {
    Record(req);
    user(req, res);
  };
  if (method == "GET") {
    server_.Get(pattern, handler);
  } else if (method == "POST") {
    server_.Post(pattern, handler);
  } else if (method == "PATCH") {
    server_.Patch(pattern, handler);
  } else if (method == "DELETE") {
    server_.Delete(pattern, handler);
  } else if (method == "PUT") {
    server_.Put(pattern, handler);
  }
}

void FakeService::Reply(const std::string& method, const std::string& pattern, int status,
                        std::string body) {
  On(method, pattern, [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
}

void FakeService::Start() {
  if (started_) {
    return;
  }
  started_ = true;
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::map<std::string, std::string> FakeService::Env() {
  Start();
  return {{"KORVANE_API_URL", URL()}, {"KORVANE_API_KEY", "kv_test"}};
}

std::string FakeService::URL(const std::string& suffix) const {
  return "http://127.0.0.1:" + std::to_string(port_) + suffix;
}

std::vector<SeenRequest> FakeService::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

TempHome::TempHome() {
  char tmpl[] = "/tmp/keld-home-XXXXXX";
  path_ = mkdtemp(tmpl);
}

TempHome::~TempHome() {
  std::error_code ec;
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
  std::ofstream(ConfigFile()) << json;
}

std::string ClosedPortURL() {
  return "http://127.0.0.1:" + std::to_string(api::testing::ClosedPort()) + "/api";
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
  return 128 + WTERMSIG(st);
}

// Runs keld with `input` on standard input, its standard output sent `to`, and SIGPIPE as given.
RunResult Run(const std::vector<std::string>& args, const std::string& home,
              const std::map<std::string, std::string>& env, const std::string& input, Stdout to,
              Sigpipe sigpipe) {
  int in[2], out[2], err[2], gone[2];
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
    _exit(127);
  }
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
                        const std::map<std::string, std::string>& env, const TerminalCue& cue) {
  std::vector<std::string> argv = {KeldPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto full_env = env;
  if (!full_env.count("TERM")) {
    full_env["TERM"] = "xterm-256color";
  }
  std::vector<std::string> envv = ChildEnvironment(home, full_env);
  auto argp = Pointers(argv);
  auto envp = Pointers(envv);
  winsize ws{24, 80, 0, 0};
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  RunResult r;
  bool cued = cue.text.empty();
  char buf[65536];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) == 0) {
      break;  // nothing for ten seconds
    }
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // EIO once the child has closed the terminal
    }
    r.out.append(buf, static_cast<std::size_t>(n));
    if (!cued && r.out.find(cue.text) != std::string::npos) {
      cued = true;
      cue.then(master, pid);
    }
  }
  close(master);
  r.status = WaitStatus(pid);
  return r;
}

}  // namespace keld::e2e
