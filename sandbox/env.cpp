/*
 * Draws random numbers and texts from a byte source and formats times. Text builds on Below, and
 * Below on the virtual Fill, so a seeded source makes all of them repeatable.
 */
#include "sandbox/env.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace keld::sandbox {

std::uint64_t Random::Below(std::uint64_t n) {
  if (n <= 1) {
    return 0;
  }
  // Rejection sampling: drop the top values that would favour small results.
  const std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
  // With n = 10 the maximum ends in 5 and leaves remainder 5, so limit ends in 0 and every last
  // digit is equally likely below it.
  for (;;) {
    std::uint64_t v = 0;
    Fill(std::span(reinterpret_cast<std::uint8_t*>(&v), sizeof v));
    if (v < limit) {
      return v % n;
    }
  }
}

// The alphabet must not be empty unless length is 0, since Below(0) still gives index 0.
std::string Random::Text(std::size_t length, std::string_view alphabet) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    out += alphabet[Below(alphabet.size())];
  }
  return out;
}

void SystemRandom::Fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked for, so the loop goes on behind those already
    // written.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // Without the kernel's generator there is no safe way to make secrets.
      std::perror("keld-sandbox: getrandom");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

void SeededRandom::Fill(std::span<std::uint8_t> out) {
  // Each byte takes a full step of the state, so splitting a fill into smaller ones gives the same
  // bytes.
  for (std::uint8_t& b : out) {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    b = static_cast<std::uint8_t>(z ^ (z >> 31));
  }
}

std::string FormatRFC3339(Time t) {
  std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace keld::sandbox
