#include "cmd/context.h"

#include <algorithm>
#include <chrono>

#include "cmd/root.h"
#include "output/stream.h"
#include "term/cmd.h"
#include "tui/progress.h"
#include "tui/spinner.h"

namespace keld::cmd {

cli::Handler WithContext(Run run) {
  return [run = std::move(run)](cli::Command& command, const std::vector<std::string>& args) {
    return run(NewContext(command, args));
  };
}

Status ShowWhile(Waiting waiting, tui::Action action) {
  output::FlushAll();
  if (!waiting.limit_seconds) {
    return tui::RunSpinner(std::move(waiting.title), std::move(action));
  }
  // The progress display counts in clock ticks; a limit beyond what they can hold would overflow.
  constexpr std::int64_t kMax =
      std::chrono::duration_cast<std::chrono::seconds>(term::Duration::max()).count();
  return tui::RunProgress(std::move(waiting.title),
                          std::chrono::seconds(std::min(*waiting.limit_seconds, kMax)),
                          std::move(action));
}

}  // namespace keld::cmd
