#include "tui/theme.h"

#include "output/output.h"
#include "text/width.h"

namespace keld::tui {
std::string RenderCard(std::string_view title, std::string_view body) {
  // The frame is as wide as what a terminal shows, so the title is measured in its shown form.
  std::string content = TitleStyle.Render(output::OneLine(title));
  content += "\n\n";
  content.append(body);
  return CardStyle.Render(content);
}

std::string RenderKV(std::string_view label, std::string_view value) {
  std::string out = "  ";
  // "%-14s" pads by characters (code points), not bytes or cells.
  out += MutedStyle.Render(text::PadCodePoints(output::OneLine(label), 14));
  out += output::OneLine(value);
  return out;
}

std::string RenderKVBlock(const std::vector<KV>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) {
      out += '\n';
    }
    out += RenderKV(pairs[i].first, pairs[i].second);
  }
  return out;
}

std::string RenderSuccess(std::string_view message) {
  std::string out = SuccessStyle.Render("✓");
  out += ' ';
  out += output::OneLine(message);
  return out;
}

std::string RenderWarn(std::string_view message) {
  std::string out = WarningStyle.Render("!");
  out += ' ';
  out += output::OneLine(message);
  return out;
}

}  // namespace keld::tui
