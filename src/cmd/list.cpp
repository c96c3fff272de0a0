// keld list: every active identity, as a table.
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

constexpr const char* kListLong =
    "List all active agent identities.\n\n"
    "Examples:\n"
    "  keld list\n"
    "  keld ls\n"
    "  keld list --json";

// The five cells of an identity's row, each one line as shown (output::OneLine); `placeholder`
// dresses the "-" of a missing label or persona (the plain form dims it).
template <class Dress>
std::vector<std::string> Cells(const api::Identity& id, Dress placeholder) {
  std::string label = output::Deref(id.Label);
  return {
      output::Truncate(output::OneLine(id.ID), 12),
      output::OneLine(id.Email),
      label.empty() ? placeholder("-") : output::OneLine(label),
      id.Persona ? output::OneLine(id.Persona->FullName) : placeholder("-"),
      output::OneLine(id.ExpiresAt),
  };
}

void PrintStyled(const std::vector<api::Identity>& ids) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(ids.size());
  for (const api::Identity& id : ids) {
    rows.push_back(Cells(id, [](std::string_view s) { return std::string(s); }));
  }
  std::string out = tui::RenderTable({"ID", "EMAIL", "LABEL", "PERSONA", "EXPIRES"}, rows);
  out += tui::MutedStyle.Render("\n  " + std::to_string(ids.size()) + " identities");
  out += '\n';
  output::Out().Write(out);
}

void PrintPlain(const std::vector<api::Identity>& ids) {
  output::TabWriter tw(output::Out(), 0, 2, ' ');
  tw.Write(output::Dim("ID\tEMAIL\tLABEL\tPERSONA\tEXPIRES") + "\n");
  for (const api::Identity& id : ids) {
    std::vector<std::string> cells = Cells(id, [](std::string_view s) { return output::Dim(s); });
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      line += (i > 0 ? "\t" : "") + cells[i];
    }
    tw.Write(line + "\n");
  }
  tw.Flush();
  std::string count = "\n";
  count += output::Dim(std::to_string(ids.size()) + " identities");
  output::Out().Write(count + "\n");
}

Status List(const Context& ctx) {
  api::Client client = requireClient(ctx.command);
  if (ctx.form == Form::kJSON) {
    // Printed as the reply arrives: a long list is never whole in memory.
    output::JSONList printer;
    // A batch that cannot be printed stops the transfer: nobody reads the rest.
    auto st = client.ListEach({.open = [&] { printer.Open(); },
                               .items =
                                   [&](std::vector<api::Identity>& batch) {
                                     printer.Items(batch);
                                     return output::CheckOut();
                                   }});
    if (!st) {
      return Fail("list identities", st.error());
    }
    printer.End();
    return {};
  }
  auto list = client.List();
  if (!list) {
    return Fail("list identities", list.error());
  }
  static const std::vector<api::Identity> kNone;
  const std::vector<api::Identity>& ids = *list ? **list : kNone;
  if (ids.empty()) {
    output::Warn("No active identities");
    output::Out().Write("  Create one with: keld create\n");
    return {};
  }
  switch (ctx.form) {
    case Form::kQuiet: {
      std::string out;
      for (const api::Identity& id : ids) {
        out += id.ID + "\n";
      }
      output::Out().Write(out);
      break;
    }
    case Form::kStyled:
      PrintStyled(ids);
      break;
    case Form::kJSON:  // printed above, as the reply arrived
      break;
    case Form::kPlain:
      PrintPlain(ids);
      break;
  }
  return {};
}

}  // namespace

void BuildList(cli::Command& cmd) { cmd.SetLong(kListLong).SetHandler(WithContext(List)); }

}  // namespace keld::cmd
