// The manual page of keld-sandbox: the sections its command tree cannot supply.
// Owns Manual; the page itself is generated from the tree, so every option appears on it.
#pragma once

#include "cli/manpage.h"

namespace keld::sandbox {

/// EXIT STATUS, what the sandbox keeps (nothing on disk) and SEE ALSO.
cli::ManPageOptions Manual();

}  // namespace keld::sandbox
