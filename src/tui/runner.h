// What the spinner and progress runners share: the caller's action, the message that carries
// its result back, the task that runs it, and running a runner model to its verdict.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"
#include "term/cmd.h"
#include "term/keys.h"
#include "term/program.h"

namespace keld::tui {

/// The caller's work; it hands results back through variables it captured. After a run that
/// ended in "interrupted" it may still be running, so whatever it touches must outlive it.
using Action = std::function<Status()>;

/// The detail of the "interrupted" error: the user stopped the run before the action finished,
/// so the action may still be running and may still do what it was asked.
struct ErrInterrupted {};

/// The action has finished; `err` is what it returned.
struct actionDoneMsg {
  Status err;
};

/// The task that calls `action` off the UI thread and delivers actionDoneMsg. The action is
/// shared, so a run that ends first cannot free it under the task.
term::Cmd actionTask(std::shared_ptr<const Action> action);

/// What both runners do with the messages that end them: actionDoneMsg records the outcome and
/// quits; ctrl+c quits at once with `done` still false. Anything else is not handled here.
template <class M>
std::optional<std::pair<M, term::Cmd>> endOn(const M& model, const term::Msg& msg) {
  if (const auto* d = std::any_cast<actionDoneMsg>(&msg)) {
    M next = model;
    next.done = true;
    next.err = d->err;
    return std::pair<M, term::Cmd>{std::move(next), term::Cmd::Quit()};
  }
  if (const auto* k = std::any_cast<term::KeyMsg>(&msg); k != nullptr && k->String() == "ctrl+c") {
    return std::pair<M, term::Cmd>{model, term::Cmd::Quit()};
  }
  return std::nullopt;
}

/// Runs a runner model inline and turns its end into the caller's answer: the framework's error,
/// "interrupted" when the user stopped it before the action finished, else the action's error.
template <class M>
Status finishRun(M model, const term::Options& options) {
  Result<M> ended = term::Run(std::move(model), options);
  if (!ended) {
    return Fail(ended.error());
  }
  if (!ended->done) {
    return Fail(Error::With("interrupted", ErrInterrupted{}));
  }
  return ended->err;
}

}  // namespace keld::tui
