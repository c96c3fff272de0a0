/*
 * Opens a pseudo-terminal pair and lets a background thread drain the master side into output_,
 * while callers type, resize and wait for text. ReadLoop appends under mu_ and signals cv_;
 * WaitFor sleeps on that signal and tests everything collected so far. mu_ guards output_ and
 * stop_, but not the descriptors, which stay fixed until the reader has been joined.
 */
#include "term/pty_harness.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace keld::term {

PtyHarness::PtyHarness(int cols, int rows) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    // Negative descriptors and an unstarted reader_ leave the destructor nothing to join or close.
    master_ = slave_ = -1;
    return;
  }
  reader_ = std::thread([this] { ReadLoop(); });
}

// The lock is released before join, because ReadLoop needs mu_ to see stop_. The descriptors are
// closed only after the join, so the thread cannot poll a closed or reused number.
PtyHarness::~PtyHarness() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  for (int fd : {slave_, master_}) {
    if (fd >= 0) {
      ::close(fd);
    }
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
    // The 20 ms timeout bounds how long an idle reader takes to notice stop_.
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
  // pred runs with mu_ held, so it must not call Output(), which locks the same mutex. It is
  // tested before the first wait, so text that has already arrived counts.
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return pred(output_); });
}

bool PtyHarness::WaitForText(std::string_view needle, std::size_t from) {
  return WaitFor([&](const std::string& out) {
    return out.size() >= from && out.find(needle, from) != std::string::npos;
  });
}

bool PtyHarness::WaitForRestore() {
  return WaitFor([](const std::string& out) { return out.ends_with("\x1b[?25h"); });
}

}  // namespace keld::term
