/*
 * Wraps text in terminal escape codes when the target stream should show them. Each styling
 * function goes through Wrap, which asks Level; Level takes DisableColor's flag first, then the
 * test override, then the level detected from the terminal and the environment.
 */
#include "output/color.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace keld::output {
namespace {

// Both streams are examined once, at the first call, and the answers kept; later changes to the
// environment have no effect.
ColorLevel Detected(Target target) {
  auto env = [](const char* name) -> const char* { return std::getenv(name); };
  static const ColorLevel out = DetectColor(isatty(STDOUT_FILENO) == 1, env);
  static const ColorLevel err = DetectColor(isatty(STDERR_FILENO) == 1, env);
  return target == Target::kErr ? err : out;
}

std::atomic<int> g_override{-1};  // -1: detect; else a ColorLevel
std::atomic<bool> g_disabled{false};

// The kinds of styling, and the least level that shows each.
enum class Kind { kAttribute, kColor };

// Returns the text unchanged when the level is too low. The comparison needs ColorLevel to rise
// from kNone over kAttributes to kColor. Green("ok") becomes ESC[32m, ok, ESC[0m.
std::string Wrap(std::string_view s, Target t, Kind kind, const char* on, const char* off) {
  ColorLevel need = kind == Kind::kColor ? ColorLevel::kColor : ColorLevel::kAttributes;
  if (static_cast<int>(Level(t)) < static_cast<int>(need)) {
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

ColorLevel DetectColor(bool is_terminal, const Getenv& env) {
  // Tested first, so a dumb terminal gets no codes even with CLICOLOR_FORCE set.
  const char* term = env("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") {
    return ColorLevel::kNone;
  }
  const char* force = env("CLICOLOR_FORCE");
  // Any value but "0" forces, an empty one included.
  bool forced = force != nullptr && std::string_view(force) != "0";
  if (!is_terminal && !forced) {
    return ColorLevel::kNone;
  }
  // Takes away colour but keeps bold and dim, even for forced output.
  const char* no_color = env("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') {
    return ColorLevel::kAttributes;
  }
  return ColorLevel::kColor;
}

ColorLevel Level(Target target) {
  if (g_disabled.load(std::memory_order_relaxed)) {
    return ColorLevel::kNone;
  }
  int o = g_override.load(std::memory_order_relaxed);
  if (o >= 0) {
    return static_cast<ColorLevel>(o);
  }
  return Detected(target);
}

bool ColorEnabled(Target target) { return Level(target) == ColorLevel::kColor; }

void DisableColor() { g_disabled.store(true, std::memory_order_relaxed); }

// Clears the disabled flag too, since Level would otherwise stop there. The override then stays in
// force: nothing sets it back to -1.
void SetColorForTesting(bool on) {
  g_disabled.store(false, std::memory_order_relaxed);
  g_override.store(static_cast<int>(on ? ColorLevel::kColor : ColorLevel::kNone),
                   std::memory_order_relaxed);
}

// Code 22 ends bold and dim but leaves a surrounding colour; the 0 used by the colours below
// resets all styling.
std::string Bold(std::string_view s, Target t) { return Wrap(s, t, Kind::kAttribute, "1", "22"); }
std::string Dim(std::string_view s, Target t) { return Wrap(s, t, Kind::kAttribute, "2", "22"); }
std::string Green(std::string_view s, Target t) { return Wrap(s, t, Kind::kColor, "32", "0"); }
std::string Red(std::string_view s, Target t) { return Wrap(s, t, Kind::kColor, "31", "0"); }
std::string Yellow(std::string_view s, Target t) { return Wrap(s, t, Kind::kColor, "33", "0"); }
std::string Cyan(std::string_view s, Target t) { return Wrap(s, t, Kind::kColor, "36", "0"); }

}  // namespace keld::output
