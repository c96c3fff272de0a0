/*
 * Runs a program on a pseudo-terminal and collects what it writes. ReadLoop, on its own thread,
 * moves bytes from master_ to output_ under mu_ and signals cv_, on which WaitFor sleeps; Type
 * sends keys the other way. When a child has finished, Drain stops that thread and reads the rest
 * itself, after which slave_ is closed.
 */
#include "support/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace keld::testing {

PtyHarness::PtyHarness(int cols, int rows) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    // Leaves ok() false and no reader running; the destructor copes with both.
    master_ = slave_ = -1;
    return;
  }
  // A program started here gets the terminal as 0, 1 and 2 only.
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  reader_ = std::thread([this] { ReadLoop(); });
}

PtyHarness::~PtyHarness() {
  StopReader();
  for (int fd : {slave_, master_}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

void PtyHarness::StopReader() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  // Drain and the destructor both come here, so the second call finds nothing to join.
  if (reader_.joinable()) {
    reader_.join();
  }
}

pid_t PtyHarness::Spawn(std::vector<std::string> argv, std::vector<std::string> env,
                        const std::string& stderr_file) {
  if (!ok() || argv.empty()) {
    return -1;
  }
  // Everything the child needs is made before fork: only async-signal-safe calls follow it.
  std::vector<char*> args;
  for (auto& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (auto& v : env) {
    vars.push_back(v.data());
  }
  vars.push_back(nullptr);
  pid_t pid = ::fork();
  // The child must lead a new session before it can take slave_ as its controlling terminal. The
  // dup2 copies lack the close-on-exec flag and so outlive execve, while master_ and slave_ do
  // not. A failed execve shows as exit status 127.
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    if (stderr_file.empty()) {
      ::dup2(slave_, 2);
    } else {
      int fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
    }
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  return pid;
}

void PtyHarness::Drain() {
  StopReader();
  // With the near side closed here too, reading ends with an error once every byte the program
  // wrote has come through; a process that still holds the terminal is waited for only while it
  // keeps writing.
  if (slave_ >= 0) {
    ::close(slave_);
    slave_ = -1;
  }
  char buf[4096];
  for (;;) {
    struct pollfd p = {master_, POLLIN, 0};
    // 200 ms of silence also ends the drain.
    if (::poll(&p, 1, 200) <= 0) {
      return;
    }
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    output_.append(buf, static_cast<std::size_t>(n));
  }
}

void PtyHarness::ReadLoop() {
  char buf[4096];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) {
        return;
      }
    }
    struct pollfd p = {master_, POLLIN, 0};
    // The short timeout lets stop_ be checked again about every 20 ms when nothing arrives.
    int r = ::poll(&p, 1, 20);
    if (r <= 0 || (p.revents & POLLIN) == 0) {
      continue;
    }
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mu_);
      output_.append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
  }
}

void PtyHarness::Type(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // A write may take only part: 4 of 10 bytes leaves 6 for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyHarness::Resize(int cols, int rows) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

struct termios PtyHarness::Attributes() const {
  struct termios t {};
  ::tcgetattr(slave_, &t);
  return t;
}

std::string PtyHarness::Output() const {
  std::lock_guard<std::mutex> lock(mu_);
  return output_;
}

bool PtyHarness::WaitFor(const std::function<bool(const std::string&)>& pred,
                         std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  // pred runs with mu_ held, so it must not call Output(), which would lock it again. It is tested
  // before the first wait, so text already there counts.
  return cv_.wait_for(lock, limit, [&] { return pred(output_); });
}

bool PtyHarness::WaitForText(std::string_view needle, std::size_t from) {
  return WaitFor([&](const std::string& out) {
    return out.size() >= from && out.find(needle, from) != std::string::npos;
  });
}

bool PtyHarness::WaitForRestore() {
  // The sequence that shows the cursor must be the very last bytes, so output after it makes this
  // false again.
  return WaitFor([](const std::string& out) { return out.ends_with("\x1b[?25h"); });
}

}  // namespace keld::testing
