#include "tui/runner.h"

#include <exception>

namespace keld::tui {

term::Cmd actionTask(std::shared_ptr<const Action> action) {
  return term::Cmd::Task([action = std::move(action)]() -> term::Msg {
    if (!action || !*action) {
      return actionDoneMsg{};
    }
    // An exception must not escape a task thread; it becomes the action's error.
    try {
      return actionDoneMsg{(*action)()};
    } catch (const std::exception& e) {
      return actionDoneMsg{Fail(e.what())};
    } catch (...) {
      return actionDoneMsg{Fail("action failed")};
    }
  });
}

}  // namespace keld::tui
