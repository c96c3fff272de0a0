// keld delete: removes an identity with its inbox and messages.
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/output.h"
#include "tui/theme.h"

namespace keld::cmd {
namespace {

constexpr const char* kDeleteLong =
    "Delete an agent identity and its inbox.\n\n"
    "This permanently removes the identity, inbox, and all messages.\n\n"
    "Examples:\n"
    "  keld delete abc123\n"
    "  keld rm abc123";

Status Delete(cli::Command& cmd, const std::vector<std::string>& args) {
  api::Client client = requireClient(cmd);
  const std::string& id = args[0];
  std::string done = "Identity " + id + " deleted";
  if (UseTUI()) {
    Status st = Spin("Deleting identity...", [client, id]() { return client.Delete(id); });
    if (!st) {
      return Fail("delete identity", st.error());
    }
    output::Out().Write(tui::RenderSuccess(done) + "\n");
    return {};
  }
  if (Status st = client.Delete(id); !st) {
    return Fail("delete identity", st.error());
  }
  if (!*globals().quiet) {
    output::Success(done);
  }
  return {};
}

}  // namespace

void AddDeleteCommand(cli::Command& root) {
  root.AddCommand("delete <identity-id>", "Delete an identity")
      .SetAliases({"rm"})
      .SetExactArgs(1)
      .SetArgCompletion({IdentityIDs})
      .SetLong(kDeleteLong)
      .SetHandler(Delete);
}

}  // namespace keld::cmd
