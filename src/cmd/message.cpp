// keld message: one message with its headers and its text or HTML body.
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/output.h"
#include "tui/markdown.h"
#include "tui/theme.h"

namespace keld::cmd {
namespace {

constexpr const char* kMessageLong =
    "Read the full content of a specific message.\n\n"
    "By default shows the text body. Use --html for the HTML body.\n\n"
    "Examples:\n"
    "  keld message abc123 msg456\n"
    "  keld message abc123 msg456 --html\n"
    "  keld message abc123 msg456 --json";

struct MessageOptions {
  const bool* html;
};

// The text body as the styled form shows it: rendered as Markdown exactly as the renderer
// returns it, or raw with a line break if the renderer fails.
std::string RenderTextBody(const std::string& body) {
  Result<std::string> rendered = tui::RenderMarkdown(body, tui::kMarkdownWidth);
  return rendered ? *rendered : body + "\n";
}

void PrintStyled(const api::MessageFull& m, bool html) {
  std::string subject = output::Deref(m.Subject);
  std::vector<tui::KV> pairs = {{"ID", m.ID}, {"From", m.From}};
  if (m.FromName) {
    pairs.emplace_back("Name", *m.FromName);
  }
  pairs.emplace_back("Received", m.ReceivedAt);
  std::string rule = "  ";
  for (int i = 0; i < 50; ++i) {
    rule += "─";
  }

  std::string text = "\n";
  text +=
      tui::TitleStyle.Render(subject.empty() ? "(no subject)" : output::OneLine(subject)) + "\n";
  text += "\n";
  text += tui::RenderKVBlock(pairs) + "\n";
  text += "\n";
  text += tui::MutedStyle.Render(rule) + "\n";
  text += "\n";
  if (html) {
    text += m.BodyHTML ? *m.BodyHTML + "\n" : tui::MutedStyle.Render("(no HTML body)") + "\n";
  } else {
    text +=
        m.BodyText ? RenderTextBody(*m.BodyText) : tui::MutedStyle.Render("(no text body)") + "\n";
  }
  output::Out().Write(text);
}

void PrintPlain(const api::MessageFull& m, bool html) {
  output::Stream& out = output::Out();
  output::Header(output::Deref(m.Subject));
  out.Write("\n");
  output::KV("ID", m.ID);
  output::KV("From", m.From);
  if (m.FromName) {
    output::KV("Name", *m.FromName);
  }
  output::KV("Received", m.ReceivedAt);
  out.Write("\n");
  output::Separator();
  out.Write("\n");
  // Never rendered: the plain form shows the body as the service sent it.
  const std::optional<std::string>& body = html ? m.BodyHTML : m.BodyText;
  if (body) {
    out.Write(*body + "\n");
  } else {
    out.Write(output::Dim(html ? "(no HTML body)" : "(no text body)") + "\n");
  }
}

Status ReadMessage(const Context& ctx, const MessageOptions& o) {
  api::Client client = requireClient(ctx.command);
  auto message = client.GetMessage(ctx.args[0], ctx.args[1]);
  if (!message) {
    return Fail("get message", message.error());
  }
  const bool html = *o.html;
  switch (ctx.form) {
    case Form::kJSON:
      output::JSON(*message);
      break;
    case Form::kQuiet:
      // --html falls back to the text body when there is no HTML body.
      if (html && message->BodyHTML) {
        output::Out().Write(*message->BodyHTML + "\n");
      } else if (message->BodyText) {
        output::Out().Write(*message->BodyText + "\n");
      }
      break;
    case Form::kStyled:
      PrintStyled(*message, html);
      break;
    case Form::kPlain:
      PrintPlain(*message, html);
      break;
  }
  return {};
}

}  // namespace

void BuildMessage(cli::Command& cmd) {
  cmd.SetLong(kMessageLong).SetExactArgs(2).SetArgCompletion({IdentityIDs, MessageIDs});
  MessageOptions o{.html = cmd.Flags().Switch("html", 0, false, "Show HTML body instead of text")};
  cmd.SetHandler(WithContext([o](const Context& ctx) { return ReadMessage(ctx, o); }));
}

}  // namespace keld::cmd
