// keld messages: the list of messages in an identity's inbox.
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/output.h"
#include "output/tabwriter.h"
#include "tui/table.h"
#include "tui/theme.h"

namespace keld::cmd {
namespace {

constexpr const char* kMessagesLong =
    "List all messages received by an identity's inbox.\n\n"
    "Examples:\n"
    "  keld messages abc123\n"
    "  keld messages abc123 --json";

constexpr const char* kNoSubject = "(no subject)";

// The four cells of a row, each one line as shown (output::OneLine) and already cut; `subject` is
// empty when the placeholder stands instead.
struct Row {
  std::string id, from, subject, received;
};

Row MakeRow(const api::Message& m) {
  std::string subject = output::OneLine(output::Deref(m.Subject));
  return Row{output::Truncate(output::OneLine(m.ID), 12),
             output::Truncate(output::OneLine(m.From), 30),
             subject.empty() ? "" : output::Truncate(subject, 40), output::OneLine(m.ReceivedAt)};
}

void PrintStyled(const std::vector<api::Message>& list) {
  std::vector<std::vector<std::string>> rows;
  for (const api::Message& m : list) {
    Row r = MakeRow(m);
    rows.push_back({r.id, r.from, r.subject.empty() ? kNoSubject : r.subject, r.received});
  }
  output::Stream& out = output::Out();
  out.Write(tui::RenderTable({"ID", "FROM", "SUBJECT", "RECEIVED"}, rows));
  out.Write(tui::MutedStyle.Render("\n  " + std::to_string(list.size()) + " messages") + "\n");
}

void PrintPlain(const std::vector<api::Message>& list) {
  output::TabWriter w(output::Out(), 0, 2, ' ');
  // Coloured before the writer sees them, so the codes count toward the column widths.
  w.Write(output::Dim("ID\tFROM\tSUBJECT\tRECEIVED") + "\n");
  for (const api::Message& m : list) {
    Row r = MakeRow(m);
    std::string subject = r.subject.empty() ? output::Dim(kNoSubject) : r.subject;
    w.Write(r.id + "\t" + r.from + "\t" + subject + "\t" + r.received + "\n");
  }
  w.Flush();
  std::string count = "\n";
  count += output::Dim(std::to_string(list.size()) + " messages");
  output::Out().Write(count + "\n");
}

Status ListMessages(const Context& ctx) {
  api::Client client = requireClient(ctx.command);
  auto list = client.Messages(ctx.args[0]);
  if (!list) {
    return Fail("list messages", list.error());
  }
  if (ctx.form == Form::kJSON) {
    output::JSON(*list);  // a list the service left out prints as null
    return {};
  }
  if (!*list || (*list)->empty()) {
    output::Warn("No messages");
    return {};
  }
  const std::vector<api::Message>& messages = **list;
  switch (ctx.form) {
    case Form::kQuiet: {
      std::string ids;
      for (const api::Message& m : messages) {
        ids += m.ID + "\n";
      }
      output::Out().Write(ids);
      break;
    }
    case Form::kStyled:
      PrintStyled(messages);
      break;
    case Form::kJSON:  // printed above
      break;
    case Form::kPlain:
      PrintPlain(messages);
      break;
  }
  return {};
}

}  // namespace

void BuildMessages(cli::Command& cmd) {
  cmd.SetLong(kMessagesLong)
      .SetExactArgs(1)
      .SetArgCompletion({IdentityIDs})
      .SetHandler(WithContext(ListMessages));
}

}  // namespace keld::cmd
