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

// Reads args[0] without a check and relies on BuildDelete, which demands exactly one argument.
Status Delete(const Context& ctx) {
  api::Client client = requireClient(ctx.command);
  const std::string& id = ctx.args[0];
  // Although `id` is a reference, capturing it by value copies the string itself, so a call that
  // outlives an interrupted run still has its own ID.
  Status st =
      Call<void>(ctx.form, {"Deleting identity..."}, [client, id] { return client.Delete(id); });
  if (!st) {
    return Fail("delete identity", st.error());
  }
  std::string done = "Identity " + id + " deleted";
  switch (ctx.form) {
    case Form::kStyled:
      output::Out().Write(tui::RenderSuccess(done) + "\n");
      break;
    // Quiet prints nothing on success; the returned Status alone tells the outcome.
    case Form::kQuiet:
      break;
    case Form::kJSON:  // no JSON form: the plain line
    case Form::kPlain:
      output::Success(done);
      break;
  }
  return {};
}

}  // namespace

// The exact count of one is what makes args[0] valid in Delete.
void BuildDelete(cli::Command& cmd) {
  cmd.SetExactArgs(1)
      .SetArgCompletion({IdentityIDs})
      .SetLong(kDeleteLong)
      .SetHandler(WithContext(Delete));
}

}  // namespace keld::cmd
