// The skeleton every handler shares: the context it is given (its command, arguments, global
// options and the output form chosen once) and Call, a service call shown while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "tui/detect.h"
#include "tui/runner.h"

namespace keld::cmd {

using tui::Form;

/// What a handler is given, read when its command runs.
struct Context {
  cli::Command& command;
  const std::vector<std::string>& args;
  std::string api_key;  ///< --api-key as given, possibly empty
  std::string api_url;  ///< --api-url as given, possibly empty
  Form form;            ///< from --json, --quiet, --interactive, --no-color and the environment
};

/// A handler of the command tree.
using Run = std::function<Status(const Context&)>;

/// The framework's handler for `run`: it builds the context and calls `run` with it.
cli::Handler WithContext(Run run);

/// What the styled form shows while a call runs: a spinner with the title, or, with a time
/// limit in seconds, a progress bar measured against it.
struct Waiting {
  std::string title;
  std::optional<std::int64_t> limit_seconds{};
};

/// Runs `action` under the spinner or progress bar of `waiting`, after pushing out what was
/// printed before. After an error (including "interrupted") the action may still be running.
Status ShowWhile(Waiting waiting, tui::Action action);

/// Runs `fn`, a service call, and returns its result: in the styled form under `waiting`,
/// otherwise directly. Its result goes through a slot it shares with the run, which is read only
/// once `fn` has finished; as an interrupted run leaves `fn` running, `fn` must own what it
/// touches (capture by value).
template <class T>
Result<T> Call(Form form, Waiting waiting, std::function<Result<T>()> fn) {
  if (form != Form::kStyled) {
    return fn();
  }
  auto slot = std::make_shared<std::optional<Result<T>>>();
  Status shown = ShowWhile(std::move(waiting), [fn = std::move(fn), slot]() -> Status {
    *slot = fn();
    if (!**slot) {
      return std::unexpected((*slot)->error());
    }
    return {};
  });
  if (!shown) {
    return std::unexpected(shown.error());
  }
  return std::move(**slot);
}

}  // namespace keld::cmd
