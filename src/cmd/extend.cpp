// keld extend: moves an identity's expiry and can change its label.
#include <memory>
#include <optional>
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

struct ExtendOptions {
  const std::int64_t* ttl;
  const std::string* label;
};

std::string Minutes(std::int64_t ttl) { return std::to_string(ttl) + " min"; }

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

Status Extend(const ExtendOptions& o, cli::Command& cmd, const std::string& id) {
  api::Client client = requireClient(cmd);
  bool interactive = UseTUI();
  std::int64_t ttl = *o.ttl;
  std::string label = *o.label;

  // Shared with the spinner's task, which may outlive an interrupted run.
  auto slot = std::make_shared<std::optional<api::ExtendResult>>();
  Status st;
  if (interactive) {
    st = Spin("Extending identity...", [client, id, ttl, label, slot]() -> Status {
      auto extended = client.Extend(id, ttl, label);
      if (!extended) {
        return Fail(extended.error());
      }
      *slot = std::move(*extended);
      return {};
    });
  } else if (auto extended = client.Extend(id, ttl, label)) {
    *slot = std::move(*extended);
  } else {
    st = Fail(extended.error());
  }
  if (!st) {
    return Fail("extend identity", st.error());
  }

  const api::ExtendResult& r = **slot;
  const Globals& g = globals();
  if (*g.json) {
    output::JSON(r);
  } else if (*g.quiet) {
    output::Out().Write(r.ExpiresAt + "\n");
  } else if (!interactive) {
    PrintPlain(r);
  } else {
    PrintStyled(r);
  }
  return {};
}

}  // namespace

void AddExtendCommand(cli::Command& root) {
  cli::Command& cmd = root.AddCommand("extend <identity-id>", "Extend identity TTL");
  cmd.SetExactArgs(1).SetLong(kExtendLong);
  cmd.SetArgCompletion({IdentityIDs});
  ExtendOptions o{
      .ttl = cmd.Flags().Int("ttl", 0, 0, "New TTL in minutes from now"),
      .label = cmd.Flags().Text("label", 0, "", "Update the label"),
  };
  cmd.SetHandler(
      [o](cli::Command& c, const std::vector<std::string>& args) { return Extend(o, c, args[0]); });
}

}  // namespace keld::cmd
