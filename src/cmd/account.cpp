// keld account: the signed-in user's plan and usage.
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/output.h"
#include "tui/theme.h"

namespace keld::cmd {
namespace {

// The tiers the service knows get a proper name; any other is shown as sent.
std::string TierLabel(const std::string& tier) {
  if (tier == "free") {
    return "Free";
  }
  if (tier == "pro") {
    return "Pro";
  }
  if (tier == "business") {
    return "Business";
  }
  return tier;
}

// The rows shown in both the card and the plain form; only the webhook mark differs.
std::vector<tui::KV> Rows(const api::AccountResponse& a, std::string webhooks) {
  return {
      {"API Keys", std::to_string(a.APIKeys.Count) + " / " + std::to_string(a.APIKeys.Max)},
      {"Rate Limit", std::to_string(a.RateLimit.RequestsPerMinute) + " req/min"},
      {"Identities",
       std::to_string(a.Agents.Active) + " / " + std::to_string(a.Agents.Max) + " active"},
      {"Inboxes", std::to_string(a.Plan.MaxInboxes) + " max, " +
                      std::to_string(a.Plan.InboxDurationMinutes) + " min each"},
      {"Webhooks", std::move(webhooks)},
  };
}

Status Account(const Context& ctx) {
  api::Client client = requireClient(ctx.command);
  auto account = client.Account();
  if (!account) {
    return Fail("fetch account", account.error());
  }
  const api::AccountResponse& a = *account;
  if (ctx.form == Form::kJSON) {
    output::JSON(a);
    return {};
  }
  std::string heading = a.User.Email + " (" + TierLabel(a.User.Tier) + ")";
  if (ctx.form == Form::kStyled) {  // --quiet gets the plain form
    std::string mark =
        a.Plan.Webhooks ? tui::SuccessStyle.Render("✓") : tui::MutedStyle.Render("✗");
    output::Out().Write(tui::RenderCard(heading, tui::RenderKVBlock(Rows(a, mark))) + "\n");
    return {};
  }
  output::Out().Write("\n");
  output::Success(heading);
  output::Out().Write("\n");
  for (const auto& [label, value] :
       Rows(a, a.Plan.Webhooks ? output::Green("✓") : output::Dim("✗"))) {
    output::KV(label, value);
  }
  output::Out().Write("\n");
  return {};
}

}  // namespace

void BuildAccount(cli::Command& cmd) {
  cmd.SetLong("Display your plan, API key usage, rate limits, and agent identity counts.")
      .SetHandler(WithContext(Account));
}

}  // namespace keld::cmd
