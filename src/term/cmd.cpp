/*
 * Builds commands whose kind is set only when there is work to do, so an empty function, batch or
 * byte string yields the empty command, which tests false and is dropped by Batch.
 */
#include "term/cmd.h"

namespace keld::term {

Cmd Cmd::Task(std::function<Msg()> fn) {
  Cmd c;
  if (fn) {
    c.kind_ = Kind::kTask;
    c.task_ = std::move(fn);
  }
  return c;
}

Cmd Cmd::Tick(Duration delay, std::function<Msg(TimePoint)> fn) {
  Cmd c;
  if (fn) {
    c.kind_ = Kind::kTick;
    c.tick_ = std::move(fn);
    c.delay_ = delay;
  }
  return c;
}

Cmd Cmd::Batch(std::vector<Cmd> cmds) {
  Cmd c;
  for (auto& cmd : cmds) {
    if (cmd) {
      c.batch_.push_back(std::move(cmd));
    }
  }
  // A lone command is returned as itself, so a kBatch command starts with at least two entries.
  if (c.batch_.size() == 1) {
    return std::move(c.batch_.front());
  }
  if (!c.batch_.empty()) {
    c.kind_ = Kind::kBatch;
  }
  return c;
}

Cmd Cmd::Quit() {
  Cmd c;
  c.kind_ = Kind::kQuit;
  return c;
}

Cmd Cmd::Send(std::string bytes) {
  Cmd c;
  if (!bytes.empty()) {
    c.kind_ = Kind::kSend;
    c.bytes_ = std::move(bytes);
  }
  return c;
}

Msg Cmd::RunNow(TimePoint now) const {
  switch (kind_) {
    case Kind::kTask:
      // Task sets this kind only for a non-empty function, so the call has a target.
      return task_();
    case Kind::kTick:
      return tick_(now);
    default:
      return {};
  }
}

}  // namespace keld::term
