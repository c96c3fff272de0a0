/*
 * Turns text into styled terminal output. Render joins the attribute and colour parameters,
 * expands tabs, splits the text into lines and measures them in cells; a single line without
 * padding or border returns early. Otherwise the lines become body rows of equal width, and the
 * border goes around them last. Widths are measured before the style's own escapes are added, so
 * these cannot affect the fill.
 */
#include "style/style.h"

#include <algorithm>
#include <vector>

#include "text/strings.h"
#include "text/width.h"

namespace keld::style {
namespace {

// Wraps `s` in one SGR run; an empty text or empty parameters leave it bare.
std::string Sgr(std::string_view s, const std::string& params) {
  if (s.empty() || params.empty()) {
    return std::string(s);
  }
  std::string out = "\x1b[" + params + "m";
  out.append(s);
  // Parameter 0 resets every attribute, so each run ends itself and the blanks or line breaks
  // after it are unstyled.
  out += "\x1b[0m";
  return out;
}

// Tabs have no width of their own on screen; like other styling libraries, show four blanks.
std::string ExpandTabs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string Style::Render(std::string_view text) const { return Render(text, ColorProfile()); }

std::string Style::Render(std::string_view input, Profile profile) const {
  std::string params;
  if (profile != Profile::kNone) {
    auto add = [&params](std::string_view p) {
      if (p.empty()) {
        return;
      }
      if (!params.empty()) {
        params += ';';
      }
      params.append(p);
    };
    add(bold_ ? "1" : "");
    add(underline_ ? "4" : "");
    add(crossed_out_ ? "9" : "");
    add(ForegroundParams(fg_, profile));
  }

  std::string expanded =
      input.find('\t') == std::string_view::npos ? std::string(input) : ExpandTabs(input);
  // The lines are views into expanded, which must stay alive and unchanged until the body is
  // built.
  std::vector<std::string_view> lines = text::SplitLines(expanded);
  bool framed = has_border_ || pad_top_ > 0 || pad_right_ > 0 || pad_bottom_ > 0 || pad_left_ > 0;
  if (lines.size() == 1 && !framed) {
    return Sgr(expanded, params);
  }

  // Rectangle: every line as wide (in cells) as the widest; the fill stays outside the style.
  int width = 0;
  std::vector<int> widths;
  widths.reserve(lines.size());
  for (auto line : lines) {
    widths.push_back(text::DisplayWidth(line));
    width = std::max(width, widths.back());
  }
  std::vector<std::string> body;
  body.reserve(lines.size() + static_cast<std::size_t>(pad_top_ + pad_bottom_));
  int inner = width + pad_left_ + pad_right_;
  for (int i = 0; i < pad_top_; ++i) {
    body.emplace_back(static_cast<std::size_t>(inner), ' ');
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line(static_cast<std::size_t>(pad_left_), ' ');
    line += Sgr(lines[i], params);
    // width is the largest entry, so the difference is never negative: widths 2 and 4 with a right
    // padding of 2 give 4 and 2 blanks.
    line.append(static_cast<std::size_t>(width - widths[i] + pad_right_), ' ');
    body.push_back(std::move(line));
  }
  for (int i = 0; i < pad_bottom_; ++i) {
    body.emplace_back(static_cast<std::size_t>(inner), ' ');
  }

  std::string border_params = ForegroundParams(border_fg_, profile);
  auto paint = [&border_params](std::string_view s) { return Sgr(s, border_params); };
  auto edge = [&](std::string_view corner_l, std::string_view run, std::string_view corner_r) {
    // A side that is not drawn leaves out its corners too, so the edge stays as wide as the body
    // rows.
    std::string e(sides_.left ? corner_l : "");
    e += text::Repeat(run, inner);
    e.append(sides_.right ? corner_r : "");
    return paint(e);
  };
  std::vector<std::string> rows;
  rows.reserve(body.size() + 2);
  if (has_border_ && sides_.top) {
    rows.push_back(edge(border_.top_left, border_.top, border_.top_right));
  }
  // has_border_ is tested as well because sides_ has all four sides on by default, even in a style
  // without a border.
  std::string left = has_border_ && sides_.left ? paint(border_.left) : "";
  std::string right = has_border_ && sides_.right ? paint(border_.right) : "";
  for (auto& line : body) {
    rows.push_back(left + line + right);
  }
  if (has_border_ && sides_.bottom) {
    rows.push_back(edge(border_.bottom_left, border_.bottom, border_.bottom_right));
  }
  return text::JoinLines(rows);
}

}  // namespace keld::style
