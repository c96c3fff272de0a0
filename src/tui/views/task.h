// The one way the tabs call the service: a task that makes the call off the UI loop and hands
// its result back as the tab's message, the value in one field and a failure in `err`.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "term/cmd.h"

namespace keld::tui::views {

namespace detail {

// How a call's value is kept in a message field: as it is, a list that may be absent as an
// empty list, a record behind a shared pointer (so copies of the message share it).
template <class T>
void Store(T& field, T&& value) {
  field = std::move(value);
}
template <class T>
void Store(std::vector<T>& field, std::optional<std::vector<T>>&& value) {
  field = std::move(value).value_or(std::vector<T>{});
}
template <class T>
void Store(std::shared_ptr<const T>& field, T&& value) {
  field = std::make_shared<const T>(std::move(value));
}

}  // namespace detail

/// A task that runs `call` (which returns a Result) and delivers `msg` with the value stored in
/// `msg.*field`, or with the error in `msg.err`. `msg` carries what the caller fills in ahead.
template <class M, class Field, class Call>
term::Cmd ResultTask(M msg, Field M::*field, Call call) {
  return term::Cmd::Task([msg = std::move(msg), field, call = std::move(call)] {
    M out = msg;  // the task may run more than once (tests run a task again)
    auto result = call();
    if (result) {
      detail::Store(out.*field, std::move(*result));
    } else {
      out.err = std::move(result).error();
    }
    return term::Msg(std::move(out));
  });
}

/// A task that runs `call` (which returns a Status) and delivers `msg`, with the error in
/// `msg.err` when the call failed.
template <class M, class Call>
term::Cmd StatusTask(M msg, Call call) {
  return term::Cmd::Task([msg = std::move(msg), call = std::move(call)] {
    M out = msg;
    if (Status st = call(); !st) {
      out.err = std::move(st).error();
    }
    return term::Msg(std::move(out));
  });
}

}  // namespace keld::tui::views
