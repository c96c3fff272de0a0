// keld extend: moves an identity's expiry and can change its label.
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/output.h"
#include "tui/theme.h"

namespace keld::cmd {
namespace {

constexpr const char* kExtendLong =
    "Extend the expiration time of an identity.\n\n"
    "Examples:\n"
    "  keld extend abc123 --ttl 60\n"
    "  keld extend abc123 --label \"updated-label\"\n"
    "  keld extend abc123 --ttl 120 --label \"new-label\"";

// Pointers to the option values, filled in by BuildExtend and read in Extend when the command
// runs.
struct ExtendOptions {
  const std::int64_t* ttl;
  const std::string* label;
};

// Gives the TTL its unit for both text forms: 60 becomes "60 min".
std::string Minutes(std::int64_t ttl) { return std::to_string(ttl) + " min"; }

// The rows come from the service's reply and not from the options, so they show the expiry and TTL
// that the service reports.
void PrintStyled(const api::ExtendResult& r) {
  std::vector<tui::KV> rows = {{"ID", r.ID}, {"Expires", r.ExpiresAt}, {"TTL", Minutes(r.TTL)}};
  if (r.Label) {
    rows.emplace_back("Label", *r.Label);
  }
  output::Out().Write(tui::RenderSuccess("Identity extended") + "\n\n" +
                      tui::RenderCard("Extended Identity", tui::RenderKVBlock(rows)) + "\n");
}

void PrintPlain(const api::ExtendResult& r) {
  output::Success("Identity extended");
  output::KV("ID", r.ID);
  output::KV("Expires", r.ExpiresAt);
  output::KV("TTL", Minutes(r.TTL));
  if (r.Label) {
    output::KV("Label", *r.Label);
  }
}

// Sends the new TTL and label in one call and prints the reply. args[0] exists because BuildExtend
// demands exactly one argument.
Status Extend(const Context& ctx, const ExtendOptions& o) {
  api::Client client = requireClient(ctx.command);
  // The captures copy the ID and the option values before the call starts, so a run that goes on
  // after an interruption touches neither `ctx` nor `o`.
  auto extended =
      Call<api::ExtendResult>(ctx.form, {"Extending identity..."},
                              [client, id = ctx.args[0], ttl = *o.ttl, label = *o.label] {
                                // Options left out are passed on as their defaults: "keld extend
                                // abc123 --label x" calls Extend("abc123", 0, "x").
                                return client.Extend(id, ttl, label);
                              });
  if (!extended) {
    return Fail("extend identity", extended.error());
  }

  const api::ExtendResult& r = *extended;
  switch (ctx.form) {
    case Form::kJSON:
      output::JSON(r);
      break;
    // Quiet gives the new expiry alone on one line.
    case Form::kQuiet:
      output::Out().Write(r.ExpiresAt + "\n");
      break;
    case Form::kStyled:
      PrintStyled(r);
      break;
    case Form::kPlain:
      PrintPlain(r);
      break;
  }
  return {};
}

}  // namespace

void BuildExtend(cli::Command& cmd) {
  cmd.SetExactArgs(1).SetLong(kExtendLong);
  cmd.SetArgCompletion({IdentityIDs});
  ExtendOptions o{
      .ttl = cmd.Flags().Int("ttl", 0, 0, "New TTL in minutes from now"),
      .label = cmd.Flags().Text("label", 0, "", "Update the label"),
  };
  // Copies the two pointers into the handler, since `o` itself ends with this function.
  cmd.SetHandler(WithContext([o](const Context& ctx) { return Extend(ctx, o); }));
}

}  // namespace keld::cmd
