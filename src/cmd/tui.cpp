// keld tui: the full-screen dashboard in the alternate screen.
#include <unistd.h>

#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/stream.h"
#include "term/program.h"
#include "tui/dashboard.h"
#include "tui/views/service.h"

namespace keld::cmd {
namespace {

Status RunDashboard(const Context& ctx) {
  tui::Dashboard dashboard =
      tui::NewDashboard(tui::views::ClientService(requireClient(ctx.command)));
  // A full screen drawn into a pipe helps nobody, and without a terminal no key could end it.
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    return Fail("dashboard", Error("standard input and output must be a terminal"));
  }
  output::FlushAll();
  term::Options options;
  options.screen = term::Screen::kAlternate;
  if (auto ended = term::Run(std::move(dashboard), options); !ended) {
    return Fail("dashboard", ended.error());
  }
  return {};
}

}  // namespace

void BuildTui(cli::Command& cmd) {
  cmd.SetLong("Launch a full-screen interactive dashboard for managing identities and messages.")
      .SetHandler(WithContext(RunDashboard));
}

}  // namespace keld::cmd
