/*
 * Supplies the hand-written sections of the manual page, which main passes to ManPage together
 * with the command tree.
 */
#include "sandbox/manual.h"

namespace keld::sandbox {

cli::ManPageOptions Manual() {
  cli::ManPageOptions options;
  // Has to stay in step with main, which returns 1 for a failed Status and 0 otherwise; nothing
  // checks this text against the code.
  options.sections.push_back({
      .title = "EXIT STATUS",
      .text = "",
      .entries = {{"0",
                   "The server was stopped by a signal (INT, TERM or HUP), or a mail was "
                   "delivered, or a help page was shown."},
                  {"1",
                   "Any error: an unknown option, an address that cannot be listened on, a "
                   "delivery the sandbox refused or could not be reached for."}},
  });
  options.sections.push_back({
      .title = "FILES",
      .text = "None: identities, messages and logins live in memory and are gone when the "
              "server stops.",
      .entries = {},
  });
  options.sections.push_back({.title = "SEE ALSO", .text = "keld(1)", .entries = {}});
  return options;
}

}  // namespace keld::sandbox
