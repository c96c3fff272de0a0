// Running keld as a user whom permission bits stop: root passes them all, so a test of an
// unreadable or read-only file runs keld as nobody (65534) when the tests run as root.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace keld::e2e {

inline constexpr uid_t kNobody = 65534;

/// Hands `home` and everything in it to the user RunKeldUnprivileged runs as (when root).
inline void GiveToUser(const std::string& home) {
  if (geteuid() != 0) {
    return;
  }
  (void)!lchown(home.c_str(), kNobody, kNobody);
  for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
    (void)!lchown(e.path().c_str(), kNobody, kNobody);
  }
}

/// RunKeld with `home` handed to nobody, from a child that has given up root first; a process
/// that is not root runs keld as itself. A child that cannot drop privileges reports that as
/// keld's standard error with status -1.
inline RunResult RunKeldUnprivileged(const std::vector<std::string>& args, const std::string& home,
                                     const std::map<std::string, std::string>& env = {},
                                     const std::string& input = "") {
  GiveToUser(home);
  int fds[2];
  if (pipe(fds) != 0) {
    return {"", "pipe failed", -1};
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunResult r;
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      r.err = std::string("cannot drop privileges: ") + std::strerror(errno);
    } else {
      r = RunKeld(args, home, env, input);
    }
    // status, then each stream's length and bytes
    std::string msg(reinterpret_cast<const char*>(&r.status), sizeof r.status);
    for (const std::string* s : {&r.out, &r.err}) {
      std::uint64_t n = s->size();
      msg.append(reinterpret_cast<const char*>(&n), sizeof n);
      msg += *s;
    }
    for (std::size_t done = 0; done < msg.size();) {
      ssize_t n = write(fds[1], msg.data() + done, msg.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string msg;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    msg.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  RunResult r;
  std::size_t at = 0;
  auto take = [&](void* into, std::size_t n) {
    if (at + n <= msg.size()) {
      std::memcpy(into, msg.data() + at, n);
    }
    at += n;
  };
  take(&r.status, sizeof r.status);
  for (std::string* s : {&r.out, &r.err}) {
    std::uint64_t n = 0;
    take(&n, sizeof n);
    if (at + n <= msg.size()) {
      s->assign(msg, at, n);
    }
    at += n;
  }
  return r;
}

}  // namespace keld::e2e
