// What the spinner and progress runners share: the caller's action, the message that carries
// its result back, the task that runs it, and running a runner model to its verdict.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "term/cmd.h"
#include "term/program.h"

namespace keld::tui {

/// The caller's work; it hands results back through variables it captured. After a run that
/// ended in "interrupted" it may still be running, so whatever it touches must outlive it.
using Action = std::function<Status()>;

/// The action has finished; `err` is what it returned.
struct actionDoneMsg {
  Status err;
};

/// The task that calls `action` off the UI thread and delivers actionDoneMsg. The action is
/// shared, so a run that ends first cannot free it under the task.
term::Cmd actionTask(std::shared_ptr<const Action> action);

/// Runs a runner model inline and turns its end into the caller's answer: the framework's error,
/// "interrupted" when the user stopped it before the action finished, else the action's error.
template <class M>
Status finishRun(M model, const term::Options& options) {
  Result<M> ended = term::Run(std::move(model), options);
  if (!ended) {
    return Fail(ended.error());
  }
  if (!ended->done) {
    return Fail("interrupted");
  }
  return ended->err;
}

}  // namespace keld::tui
