// keld-sandbox as whole-program tests start it: on a free loopback port with SMTP, approving
// device logins at once, and the ways to deliver mail into it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace keld::e2e {

// keld-sandbox running on a free loopback port for the length of a test.
class Sandbox {
 public:
  Sandbox() {
    int out[2];
    if (pipe(out) != 0) {
      return;
    }
    std::string bin = SandboxPath();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      close(out[0]);
      execl(bin.c_str(), bin.c_str(), "--listen", "127.0.0.1:0", "--smtp", "127.0.0.1:0",
            "--auto-approve", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Read the start-up lines: "api key: ...", "api url: ...", "smtp: ...", "listening on ...".
    std::string text;
    char buf[512];
    while (text.find("listening on ") == std::string::npos) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    out_fd_ = out[0];
    url_ = Field(text, "api url: ");
    key_ = Field(text, "api key: ");
    smtp_ = Field(text, "smtp: ");
  }
  ~Sandbox() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) {
      close(out_fd_);
    }
  }
  const std::string& url() const { return url_; }
  const std::string& key() const { return key_; }
  const std::string& smtp() const { return smtp_; }

  /// Runs swaks against the SMTP listener with `args` after the server's address; returns its
  /// exit status.
  int Swaks(std::vector<std::string> args) const {
    std::string host = smtp_.substr(0, smtp_.rfind(':'));
    std::string port = smtp_.substr(smtp_.rfind(':') + 1);
    args.insert(args.begin(), {"swaks", "--silent", "2", "-s", host, "-p", port});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      execvp("swaks", argv.data());
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  /// Sends `raw` (a whole mail) to `to` over SMTP with Python's smtplib, as an application
  /// would; returns the sender's exit status.
  int SendSmtp(const std::string& to, const std::string& raw) const {
    static const char* kScript =
        "import smtplib, sys\n"
        "host, port = sys.argv[1].rsplit(':', 1)\n"
        "with smtplib.SMTP(host, int(port)) as s:\n"
        "    s.sendmail('noreply@app.example', [sys.argv[2]], sys.argv[3].encode())\n";
    pid_t pid = fork();
    if (pid == 0) {
      execlp("python3", "python3", "-c", kScript, smtp_.c_str(), to.c_str(), raw.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  /// Sends one mail to `to` through the sandbox's own delivery command.
  int Deliver(const std::string& to, const std::string& subject, const std::string& body) const {
    std::string bin = SandboxPath();
    std::string root = url_.substr(0, url_.size() - 4);  // without "/api"
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      execl(bin.c_str(), bin.c_str(), "deliver", "--url", root.c_str(), "--to", to.c_str(),
            "--from", "noreply@example.com", "--subject", subject.c_str(), "--text", body.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  static std::string SandboxPath() {
    const char* dir = std::getenv("KELD_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/sandbox/keld-sandbox";
  }
  static std::string Field(const std::string& text, const std::string& name) {
    auto at = text.find(name);
    if (at == std::string::npos) {
      return "";
    }
    at += name.size();
    return text.substr(at, text.find('\n', at) - at);
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string url_, key_, smtp_;
};

}  // namespace keld::e2e
