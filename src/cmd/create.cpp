// keld create: a new disposable identity, printed once with its password.
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/persona.h"
#include "cmd/root.h"
#include "config/config.h"
#include "output/output.h"
#include "tui/theme.h"

namespace keld::cmd {
namespace {

constexpr const char* kCreateLong =
    "Create a disposable email + password pair for AI agent use.\n\n"
    "The password is shown once — save it immediately.\n\n"
    "Persona defaults can be set via 'keld config set defaults.persona true'\n"
    "so every create includes a persona automatically.\n\n"
    "Examples:\n"
    "  keld create\n"
    "  keld create --ttl 60 --label \"twitter-signup\"\n"
    "  keld create --prefix bot --domain mail.korvane.ai\n"
    "  keld create --persona --country US --gender female\n"
    "  keld create --no-persona                          # skip even if config default is true\n"
    "  keld create --json";

// Shared by the styled and plain printers, so both warn in the same words. Each prints it just
// when the reply carries a password.
constexpr const char* kSavePassword = "Save the password now — it won't be shown again";

// The local options, valid for the life of the command tree.
struct CreateOptions {
  // The fields are pointers because BuildCreate runs before the options have their final values.
  // Create reads through them when the command runs. An option left out reads as its default, 0 or
  // an empty string, and Create passes that on for the TTL, prefix, domain, label and password
  // length.
  const std::int64_t* ttl;
  const std::string* prefix;
  const std::string* domain;
  const std::string* label;
  const std::int64_t* password_length;
  // The value alone cannot tell an absent switch from "--persona=false", as both read false.
  // Create therefore asks the command with Changed as well.
  const bool* persona;
  const bool* no_persona;
  const std::string* country;
  const std::string* gender;
};

// Collects the whole text in one string and writes it once. A missing password drops both its row
// and the warning below the card, and a missing label or persona drops its own part.
void PrintStyled(const api::Identity& id) {
  std::vector<tui::KV> rows = {{"ID", id.ID}, {"Email", tui::AccentStyle.Render(id.Email)}};
  if (id.Password) {
    rows.emplace_back("Password", tui::WarningStyle.Render(*id.Password));
  }
  rows.emplace_back("Inbox", id.InboxID);
  rows.emplace_back("Expires", id.ExpiresAt);
  if (id.Label) {
    rows.emplace_back("Label", *id.Label);
  }
  std::string out = tui::RenderSuccess("Identity created") + "\n\n";
  out += tui::RenderCard("New Identity", tui::RenderKVBlock(rows)) + "\n";
  if (id.Password) {
    out += '\n';
    out += tui::RenderWarn(kSavePassword) + "\n";
  }
  if (id.Persona) {
    out += '\n';
    out += tui::RenderCard("Persona", renderPersonaTUI(*id.Persona)) + "\n";
  }
  output::Out().Write(out);
}

// Keeps the order of the styled form: rows, password warning, persona. Here each piece goes out as
// it is made, so the order of the calls is the layout.
void PrintPlain(const api::Identity& id) {
  output::Success("Identity created");
  output::Out().Write("\n");
  output::KV("ID", id.ID);
  output::KV("Email", output::Cyan(id.Email));
  if (id.Password) {
    output::KV("Password", output::Yellow(*id.Password));
  }
  output::KV("Inbox", id.InboxID);
  output::KV("Expires", id.ExpiresAt);
  if (id.Label) {
    output::KV("Label", *id.Label);
  }
  if (id.Password) {
    output::Out().Write("\n");
    output::Warn(kSavePassword);
  }
  if (id.Persona) {
    output::Out().Write("\n");
    renderPersonaPlain(*id.Persona);
  }
}

// Builds the request from the options, sends it through Call and prints the reply in the form
// chosen for the command. A failed call returns before anything about an identity is printed.
Status Create(const Context& ctx, const CreateOptions& o) {
  api::Client client = requireClient(ctx.command);

  // With neither switch given the choice is {false, false}, which leaves the decision to the
  // configured default. With "--no-persona" it is {false, true}, so that default is overruled.
  PersonaChoice choice = ChoosePersona(ctx.command.Changed("persona"), *o.persona,
                                       ctx.command.Changed("no-persona"), *o.no_persona);
  // The options are read out into plain values here, so the request holds its own copies and no
  // pointers into the command tree.
  api::CreateParams params{
      .TTLMinutes = *o.ttl,
      .Prefix = *o.prefix,
      .Domain = *o.domain,
      .Label = *o.label,
      .PasswordLength = *o.password_length,
      .Persona = config::ResolvePersona(choice.wanted, choice.explicitly),
      .Country = config::ResolveCountry(*o.country),
      .Gender = config::ResolveGender(*o.gender),
  };

  // Client and parameters are captured by value because an interrupted styled run returns while
  // the request may still be running. References to these locals would then dangle.
  auto created = Call<api::Identity>(ctx.form, {"Creating identity..."},
                                     [client, params] { return client.Create(params); });
  if (!created) {
    // Has to come before the general return below, which would pass on the bare interruption
    // without the hint to look in keld list.
    if (created.error().Find<tui::ErrInterrupted>() != nullptr) {
      // The request may already be with the service: say so, as its password is never shown.
      return Fail("create identity",
                  Error("interrupted (the identity may still have been created: see keld list)"));
    }
    return Fail("create identity", created.error());
  }

  const api::Identity& id = *created;
  // The identity exists now; if its password never reaches the user, they need its ID to
  // throw it away.
  output::SetLossNote("identity " + id.ID + " was created; delete it with keld delete " + id.ID);
  // There is no default case: a new Form needs its own case here, or the command would succeed
  // without printing the identity.
  switch (ctx.form) {
    case Form::kJSON:
      output::JSON(id);
      break;
    case Form::kQuiet:
      output::Out().Write(id.Email + "\n");
      break;
    case Form::kStyled:
      PrintStyled(id);
      break;
    case Form::kPlain:
      PrintPlain(id);
      break;
  }
  return {};
}

}  // namespace

// Declares the options on the command and hands their addresses to the handler. Nothing is read
// here.
void BuildCreate(cli::Command& cmd) {
  cmd.SetLong(kCreateLong);
  cli::FlagSet& f = cmd.Flags();
  // Designated initializers must follow the order of the fields in CreateOptions, so a new option
  // goes to the same place in both lists.
  CreateOptions o{
      .ttl = f.Int("ttl", 0, 0, "Time to live in minutes (default: plan limit)"),
      .prefix = f.Text("prefix", 0, "", "Email prefix (default: random)"),
      .domain = f.Text("domain", 0, "", "Email domain (default: random)"),
      .label = f.Text("label", 0, "", "Label for this identity"),
      .password_length = f.Int("password-length", 0, 0, "Password length (default: 16)"),
      .persona =
          f.Switch("persona", 0, false, "Generate a fictional persona (name, address, phone, DOB)"),
      .no_persona =
          f.Switch("no-persona", 0, false, "Skip persona generation (overrides config default)"),
      .country = f.Text("country", 0, "",
                        "Persona country code (US, UK, AU, CA, DE, FR, JP, BR, IN, ES, IT, NL, "
                        "KR, MX, SE, PL, NZ)"),
      .gender = f.Text("gender", 0, "", "Persona gender (male, female)"),
  };
  // The lambda copies `o`, as the local is gone once BuildCreate returns. The copied pointers stay
  // good because they point to values kept by the command tree.
  cmd.SetHandler(WithContext([o](const Context& ctx) { return Create(ctx, o); }));
}

}  // namespace keld::cmd
