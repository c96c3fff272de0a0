// keld get: one identity with its message count and persona.
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/persona.h"
#include "cmd/root.h"
#include "output/output.h"
#include "tui/theme.h"

namespace keld::cmd {
namespace {

constexpr const char* kGetLong =
    "Show details for a specific agent identity.\n\n"
    "Examples:\n"
    "  keld get abc123\n"
    "  keld get abc123 --json";

// The address appears twice, as the card's title and as a highlighted row. The persona gets a card
// of its own after an empty line, and the text is written in one go.
void PrintStyled(const api::IdentityDetail& id) {
  std::vector<tui::KV> rows = {
      {"ID", id.ID},
      {"Email", tui::AccentStyle.Render(id.Email)},
      {"Inbox", id.InboxID},
      {"Expires", id.ExpiresAt},
      {"Messages", std::to_string(id.MessageCount)},
  };
  if (id.Label) {
    rows.emplace_back("Label", *id.Label);
  }
  // Status is worked out from the Expired flag in the reply; ExpiresAt is not compared with the
  // clock here.
  rows.emplace_back("Status", id.Expired ? tui::ErrorStyle.Render("expired")
                                         : tui::SuccessStyle.Render("active"));
  std::string out = tui::RenderCard(id.Email, tui::RenderKVBlock(rows)) + "\n";
  if (id.Persona) {
    out += '\n';
    out += tui::RenderCard("Persona", renderPersonaTUI(*id.Persona)) + "\n";
  }
  output::Out().Write(out);
}

// Shows the same rows in the same order as the styled form, so a field added to one belongs in the
// other too. The count is passed as a number here, while the styled rows need it as text.
void PrintPlain(const api::IdentityDetail& id) {
  output::Header(id.Email);
  output::Out().Write("\n");
  output::KV("ID", id.ID);
  output::KV("Email", id.Email);
  output::KV("Inbox", id.InboxID);
  output::KV("Expires", id.ExpiresAt);
  output::KV("Messages", id.MessageCount);
  if (id.Label) {
    output::KV("Label", *id.Label);
  }
  output::KV("Status", id.Expired ? output::Red("expired") : output::Green("active"));
  if (id.Persona) {
    output::Out().Write("\n");
    renderPersonaPlain(*id.Persona);
  }
}

// Asks the service directly and not through Call, so the styled form shows no spinner while it
// waits. An error returns before any output.
Status Get(const Context& ctx) {
  api::Client client = requireClient(ctx.command);
  auto id = client.Get(ctx.args[0]);
  if (!id) {
    return Fail("get identity", id.error());
  }
  switch (ctx.form) {
    case Form::kJSON:
      output::JSON(*id);
      break;
    case Form::kStyled:
      PrintStyled(*id);
      break;
    case Form::kQuiet:  // no quiet form of its own: the plain one
    case Form::kPlain:
      PrintPlain(*id);
      break;
  }
  return {};
}

}  // namespace

// Exactly one argument is required because Get reads args[0] unchecked.
void BuildGet(cli::Command& cmd) {
  cmd.SetExactArgs(1)
      .SetArgCompletion({IdentityIDs})
      .SetLong(kGetLong)
      .SetHandler(WithContext(Get));
}

}  // namespace keld::cmd
