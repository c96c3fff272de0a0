#include "output/color.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace keld::output {
namespace {

bool Detect() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') {
    return false;
  }
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) {
    return false;
  }
  return isatty(STDOUT_FILENO) == 1;
}

std::atomic<int> g_override{-1};  // -1: detect; 0: off; 1: on
std::atomic<bool> g_disabled{false};

std::string Wrap(std::string_view s, const char* on, const char* off) {
  if (!ColorEnabled()) {
    return std::string(s);
  }
  std::string out = "\x1b[";
  out += on;
  out += 'm';
  out.append(s);
  out += "\x1b[";
  out += off;
  out += 'm';
  return out;
}

}  // namespace

bool ColorEnabled() {
  if (g_disabled.load(std::memory_order_relaxed)) {
    return false;
  }
  int o = g_override.load(std::memory_order_relaxed);
  if (o >= 0) {
    return o == 1;
  }
  static const bool detected = Detect();
  return detected;
}

void DisableColor() { g_disabled.store(true, std::memory_order_relaxed); }

void SetColorForTesting(bool on) {
  g_disabled.store(false, std::memory_order_relaxed);
  g_override.store(on ? 1 : 0, std::memory_order_relaxed);
}

std::string Bold(std::string_view s) { return Wrap(s, "1", "22"); }
std::string Dim(std::string_view s) { return Wrap(s, "2", "22"); }
std::string Green(std::string_view s) { return Wrap(s, "32", "0"); }
std::string Red(std::string_view s) { return Wrap(s, "31", "0"); }
std::string Yellow(std::string_view s) { return Wrap(s, "33", "0"); }
std::string Cyan(std::string_view s) { return Wrap(s, "36", "0"); }

}  // namespace keld::output
