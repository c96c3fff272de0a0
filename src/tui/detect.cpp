#include "tui/detect.h"

#include <cstdlib>
#include <string_view>

namespace keld::tui {

bool ShouldUseTUI(bool interactive, bool json, bool quiet, bool noColor) {
  if (json || quiet) {
    return false;
  }
  if (interactive) {
    return true;
  }
  if (noColor) {
    return false;
  }
  if (const char* nc = std::getenv("NO_COLOR"); nc != nullptr && *nc != '\0') {
    return false;
  }
  const char* tui = std::getenv("KELD_TUI");
  return tui != nullptr && std::string_view(tui) == "1";
}

}  // namespace keld::tui
