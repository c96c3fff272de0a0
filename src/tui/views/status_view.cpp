/*
 * Runs the Account tab as a loop of value copies. Init makes a task that asks the service for the
 * account and answers with an accountFetchedMsg; Update turns that message into a new view, and
 * the key "r" into a loading view plus another such task. View then draws from three pieces of
 * state, checked in order: the error, the loading flag or a missing account, and last the record
 * itself. The record sits behind a shared pointer, so copying the view does not copy it.
 */
#include "tui/views/status_view.h"

#include "term/keys.h"
#include "text/strings.h"
#include "tui/theme.h"
#include "tui/views/cells.h"

namespace keld::tui::views {
namespace {

std::string Ratio(std::int64_t a, std::int64_t b) {
  return std::to_string(a) + " / " + std::to_string(b);
}

}  // namespace

StatusView::StatusView(ServicePtr client) : client_(std::move(client)) {}

StatusView NewStatusView(ServicePtr client) { return StatusView(std::move(client)); }

term::Cmd StatusView::Init() const {
  // The lambda holds its own share of the service, so the task does not depend on the view that
  // made it.
  return term::Cmd::Task([client = client_] {
    accountFetchedMsg msg;
    if (auto account = client->Account()) {
      msg.account = std::make_shared<const api::AccountResponse>(std::move(*account));
    } else {
      msg.err = account.error();
    }
    return term::Msg(std::move(msg));
  });
}

std::pair<StatusView, term::Cmd> StatusView::Update(const term::Msg& msg) const {
  if (const auto* fetched = std::any_cast<accountFetchedMsg>(&msg)) {
    StatusView next = *this;
    next.loading_ = false;
    // Written on success too, so a good result clears an old error; a failed one leaves account_
    // alone.
    next.err_ = fetched->err;
    if (!fetched->err && fetched->account) {
      next.account_ = fetched->account;
    }
    return {std::move(next), {}};
  }
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg); key != nullptr && key->key == "r") {
    StatusView next = *this;
    next.loading_ = true;
    // View tests the error first, so without this reset the loading line would stay hidden behind
    // it.
    next.err_.reset();
    return {std::move(next), Init()};
  }
  return {*this, {}};
}

std::string StatusView::View() const {
  const style::Style title = style::Style().Foreground(ColorAccent).Bold(true);
  const style::Style muted = style::Style().Foreground(ColorMuted);
  const style::Style text = style::Style().Foreground(ColorText);
  const style::Style error = style::Style().Foreground(ColorError).Bold(true);
  const style::Style yes = style::Style().Foreground(ColorSuccess);
  const style::Style no = style::Style().Foreground(ColorError);

  if (err_) {
    return error.Render("  Error: " + Visible(err_->text())) + "\n\n" +
           muted.Render("  Press r to retry");
  }
  if (loading_ || !account_) {
    return muted.Render("  Loading account info...");
  }
  const api::AccountResponse& a = *account_;
  auto line = [&](std::string_view label, std::string_view value) {
    return renderKVLine(label, value, muted, text);
  };
  // The word is coloured before line() renders it again in the text style, so its own colour is
  // the inner one.
  auto flag = [&](bool on) { return on ? yes.Render("Yes") : no.Render("No"); };
  std::string out;
  out += title.Render("  Account") + "\n";
  out += line("Email", Visible(a.User.Email));
  out += line("Tier", text::AsciiUpper(Visible(a.User.Tier)));
  out += line("Status", Visible(a.User.Status));
  out += "\n";
  out += title.Render("  Resources") + "\n";
  out += line("API Keys", Ratio(a.APIKeys.Count, a.APIKeys.Max));
  out += line("Agents", Ratio(a.Agents.Active, a.Agents.Max));
  out += "\n";
  out += title.Render("  Plan") + "\n";
  out += line("Max Inboxes", std::to_string(a.Plan.MaxInboxes));
  out += line("Duration", std::to_string(a.Plan.InboxDurationMinutes) + " min");
  out += line("Rate Limit", std::to_string(a.RateLimit.RequestsPerMinute) + " req/min");
  out += line("Wait Timeout", std::to_string(a.Plan.AgentWaitTimeoutSeconds) + "s");
  out += line("Webhooks", flag(a.Plan.Webhooks));
  out += line("Agents", flag(a.Plan.AgentIdentities));
  return out;
}

void StatusView::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
}

// Compares the exact stored type, so "r" is not owned although Update handles it.
bool StatusView::Owns(const term::Msg& msg) { return msg.type() == typeid(accountFetchedMsg); }

std::string renderKVLine(std::string_view label, std::string_view value,
                         const style::Style& label_style, const style::Style& value_style) {
  // Padding comes before styling, so escape codes are not counted: "Tier" gets 12 spaces.
  return label_style.Render("    " + PadRight(label, 16)) + value_style.Render(value) + "\n";
}

}  // namespace keld::tui::views
