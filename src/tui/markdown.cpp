#include "tui/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/library.h"
#include "style/color.h"
#include "style/style.h"
#include "text/strings.h"
#include "text/terminal_filter.h"
#include "text/utf8.h"
#include "text/width.h"
#include "tui/theme.h"

namespace keld::tui {
namespace {

// cmark-gfm and its extensions, loaded with the first text rendered: linked into keld, the
// library's table of entity names alone (thousands of pointers, eight pages to relocate) would
// cost every start. The types come from the headers, so a mismatch does not compile.
struct Cmark {
  decltype(&::cmark_node_get_type) node_get_type = nullptr;
  decltype(&::cmark_node_parent) node_parent = nullptr;
  decltype(&::cmark_node_get_literal) node_get_literal = nullptr;
  decltype(&::cmark_node_get_list_tight) node_get_list_tight = nullptr;
  decltype(&::cmark_node_get_heading_level) node_get_heading_level = nullptr;
  decltype(&::cmark_node_previous) node_previous = nullptr;
  decltype(&::cmark_node_next) node_next = nullptr;
  decltype(&::cmark_node_get_url) node_get_url = nullptr;
  decltype(&::cmark_node_get_type_string) node_get_type_string = nullptr;
  decltype(&::cmark_node_get_list_type) node_get_list_type = nullptr;
  decltype(&::cmark_node_get_list_start) node_get_list_start = nullptr;
  decltype(&::cmark_node_get_list_delim) node_get_list_delim = nullptr;
  decltype(&::cmark_node_first_child) node_first_child = nullptr;
  decltype(&::cmark_node_free) node_free = nullptr;
  decltype(&::cmark_iter_new) iter_new = nullptr;
  decltype(&::cmark_iter_next) iter_next = nullptr;
  decltype(&::cmark_iter_get_node) iter_get_node = nullptr;
  decltype(&::cmark_iter_free) iter_free = nullptr;
  decltype(&::cmark_parser_new) parser_new = nullptr;
  decltype(&::cmark_parser_feed) parser_feed = nullptr;
  decltype(&::cmark_parser_finish) parser_finish = nullptr;
  decltype(&::cmark_parser_free) parser_free = nullptr;
  decltype(&::cmark_parser_attach_syntax_extension) parser_attach_syntax_extension = nullptr;
  decltype(&::cmark_find_syntax_extension) find_syntax_extension = nullptr;
  decltype(&::cmark_gfm_extensions_get_table_columns) gfm_extensions_get_table_columns = nullptr;
  decltype(&::cmark_gfm_extensions_get_table_alignments) gfm_extensions_get_table_alignments =
      nullptr;
  decltype(&::cmark_gfm_extensions_get_table_row_is_header) gfm_extensions_get_table_row_is_header =
      nullptr;
  decltype(&::cmark_gfm_core_extensions_ensure_registered) gfm_core_extensions_ensure_registered =
      nullptr;
};

// Loads both libraries and looks up every function, once; an error says what failed. The
// libraries stay loaded: the extensions register themselves with the core library for good.
const std::expected<Cmark, std::string>& Loaded() {
  static const std::expected<Cmark, std::string> lib = []() -> std::expected<Cmark, std::string> {
    auto core_lib = base::OpenLibrary(KELD_CMARK_LIBRARY, "markdown library");
    if (!core_lib) {
      return std::unexpected(core_lib.error());
    }
    auto extensions_lib = base::OpenLibrary(KELD_CMARK_EXTENSIONS_LIBRARY, "markdown library");
    if (!extensions_lib) {
      return std::unexpected(extensions_lib.error());
    }
    void* core = *core_lib;
    void* extensions = *extensions_lib;
    Cmark c;
    std::string missing;
    base::FindSymbol(core, "cmark_node_get_type", c.node_get_type, missing);
    base::FindSymbol(core, "cmark_node_parent", c.node_parent, missing);
    base::FindSymbol(core, "cmark_node_get_literal", c.node_get_literal, missing);
    base::FindSymbol(core, "cmark_node_get_list_tight", c.node_get_list_tight, missing);
    base::FindSymbol(core, "cmark_node_get_heading_level", c.node_get_heading_level, missing);
    base::FindSymbol(core, "cmark_node_previous", c.node_previous, missing);
    base::FindSymbol(core, "cmark_node_next", c.node_next, missing);
    base::FindSymbol(core, "cmark_node_get_url", c.node_get_url, missing);
    base::FindSymbol(core, "cmark_node_get_type_string", c.node_get_type_string, missing);
    base::FindSymbol(core, "cmark_node_get_list_type", c.node_get_list_type, missing);
    base::FindSymbol(core, "cmark_node_get_list_start", c.node_get_list_start, missing);
    base::FindSymbol(core, "cmark_node_get_list_delim", c.node_get_list_delim, missing);
    base::FindSymbol(core, "cmark_node_first_child", c.node_first_child, missing);
    base::FindSymbol(core, "cmark_node_free", c.node_free, missing);
    base::FindSymbol(core, "cmark_iter_new", c.iter_new, missing);
    base::FindSymbol(core, "cmark_iter_next", c.iter_next, missing);
    base::FindSymbol(core, "cmark_iter_get_node", c.iter_get_node, missing);
    base::FindSymbol(core, "cmark_iter_free", c.iter_free, missing);
    base::FindSymbol(core, "cmark_parser_new", c.parser_new, missing);
    base::FindSymbol(core, "cmark_parser_feed", c.parser_feed, missing);
    base::FindSymbol(core, "cmark_parser_finish", c.parser_finish, missing);
    base::FindSymbol(core, "cmark_parser_free", c.parser_free, missing);
    base::FindSymbol(core, "cmark_parser_attach_syntax_extension", c.parser_attach_syntax_extension,
                     missing);
    base::FindSymbol(core, "cmark_find_syntax_extension", c.find_syntax_extension, missing);
    base::FindSymbol(extensions, "cmark_gfm_extensions_get_table_columns",
                     c.gfm_extensions_get_table_columns, missing);
    base::FindSymbol(extensions, "cmark_gfm_extensions_get_table_alignments",
                     c.gfm_extensions_get_table_alignments, missing);
    base::FindSymbol(extensions, "cmark_gfm_extensions_get_table_row_is_header",
                     c.gfm_extensions_get_table_row_is_header, missing);
    base::FindSymbol(extensions, "cmark_gfm_core_extensions_ensure_registered",
                     c.gfm_core_extensions_ensure_registered, missing);
    if (!missing.empty()) {
      return std::unexpected("the markdown library lacks " + missing);
    }
    return c;
  }();
  return lib;
}

// The library, once RenderMarkdown has loaded it.
const Cmark& Lib() { return *Loaded(); }

}  // namespace
namespace {

// Layout.
constexpr int kMargin = 2;                // blanks before every line, like the message view
constexpr std::size_t kMaxPrefixes = 12;  // nesting levels that get a bar or marker of their own
constexpr int kCodeIndent = 2;
constexpr int kTabStop = 4;
constexpr int kColumnGap = 3;  // " │ " between table columns
constexpr int kMinColumn = 3;  // a squeezed table column keeps this many cells

// cmark-gfm 0.29.0.gfm.6 has inputs that take quadratic time or memory: a line opening many
// containers followed by many lazy lines, wide table rows, delimiter rows under long paragraphs,
// table rows padded to a wide header, unclosed "<![CDATA[" and "<?" runs, a long reference target
// used many times, and long words that the autolink extension rescans. Assess() bounds each of them
// from a linear scan of the input; over a budget the extension is left out, or the whole text is
// shown as plain text. The budgets are in rough parser steps, each well under a second of parsing.
// Hostile input costs the parser up to about a microsecond a byte even where it is linear, hence
// a cap on the size as well.
constexpr std::size_t kMaxMarkdownBytes = std::size_t{512} << 10;
constexpr std::uint64_t kDepthBudget = 4'000'000;
constexpr std::uint64_t kHtmlBudget = 100'000'000;
constexpr std::uint64_t kReferenceBudget = 16'000'000;
constexpr std::uint64_t kTableBudget = 200'000'000;
constexpr std::uint64_t kTableCellBudget = 200'000;
constexpr std::uint64_t kAutolinkBudget = 100'000'000;

// ---------------------------------------------------------------------------------------------
// The input check.

struct Plan {
  bool markdown = true;
  bool tables = true;
  bool autolink = true;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An upper bound on the containers open after this line: every block quote or list item needs a
// ">", a list marker, or two columns of indentation of its own.
std::uint64_t DepthBound(std::string_view line) {
  std::uint64_t depth = 0;
  std::uint64_t columns = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      columns += c == '\t' ? kTabStop : 1;
      ++i;
      continue;
    }
    if (c == '>') {
      ++depth;
      ++i;
      continue;
    }
    std::size_t j = i;
    if (c == '-' || c == '*' || c == '+') {
      j = i + 1;
    } else {
      while (j < line.size() && j - i < 9 && IsDigit(line[j])) {
        ++j;
      }
      if (j == i || j >= line.size() || (line[j] != '.' && line[j] != ')')) {
        break;
      }
      ++j;
    }
    if (j < line.size() && line[j] != ' ' && line[j] != '\t') {
      break;
    }
    ++depth;
    i = j;
  }
  return depth + columns / 2;
}

// The columns of the table delimiter row ("|:--|--:|") that this line may be, else 0. Block
// quote markers and indentation before it are skipped; anything else rules it out.
std::uint64_t DelimiterColumns(std::string_view line) {
  std::size_t start = line.find_first_not_of(" \t>");
  if (start == std::string_view::npos) {
    return 0;
  }
  std::uint64_t runs = 0;
  for (std::size_t i = start; i < line.size(); ++i) {
    char c = line[i];
    if (c == '-') {
      runs += i == start || line[i - 1] != '-' ? 1 : 0;
    } else if (c != '|' && c != ':' && c != ' ' && c != '\t') {
      return 0;
    }
  }
  return runs;
}

std::uint64_t Count(std::string_view s, std::string_view what) {
  std::uint64_t n = 0;
  for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// What of the parser `s` may be given, by the budgets above, from one pass over its lines.
Plan Assess(std::string_view s) {
  Plan plan;
  if (s.size() > kMaxMarkdownBytes) {
    plan.markdown = false;
    return plan;
  }
  // A block is a run of non-blank lines: tables, reference definitions and inline HTML end at a
  // blank line in every container, so a block bounds what the parser rescans.
  struct Block {
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
    std::uint64_t html = 0;
    std::uint64_t table_cost = 0;
    std::uint64_t columns = 0;
    std::uint64_t reference_from = UINT64_MAX;
  } block;
  std::uint64_t lines = 0;
  std::uint64_t max_depth = 0;
  std::uint64_t html_cost = 0;
  std::uint64_t table_cost = 0;
  std::uint64_t table_cells = 0;
  std::uint64_t reference_span = 0;
  std::uint64_t link_cost = 0;
  std::uint64_t brackets = 0;
  auto end_block = [&] {
    html_cost += block.html * block.bytes;
    if (block.columns > 0) {
      table_cost += block.table_cost;
      table_cells += block.columns * block.lines;
    }
    if (block.reference_from != UINT64_MAX) {
      reference_span = std::max(reference_span, block.bytes - block.reference_from);
    }
    block = Block{};
  };

  std::size_t pos = 0;
  for (;;) {
    std::size_t end = s.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      end = s.size();
    }
    std::string_view line = s.substr(pos, end - pos);
    ++lines;
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
      end_block();
    } else {
      max_depth = std::max(max_depth, DepthBound(line));
      // The table extension splits a row in time proportional to cells times length, and every
      // delimiter row below a paragraph splits the whole paragraph above it again.
      std::uint64_t pipes = static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '|'));
      block.table_cost += (pipes + 1) * (line.size() + 1);
      if (std::uint64_t columns = DelimiterColumns(line); columns > 0) {
        block.table_cost += block.lines * block.bytes;
        block.columns = std::max(block.columns, columns);
      }
      if (block.reference_from == UINT64_MAX && line.find("]:") != std::string_view::npos) {
        block.reference_from = block.bytes;
      }
      block.html += Count(line, "<!") + Count(line, "<?");
      block.bytes += line.size() + 1;
      ++block.lines;
      brackets += static_cast<std::uint64_t>(std::count(line.begin(), line.end(), ']'));
      // Words that may start an autolink are rescanned from every trigger inside them.
      for (std::size_t i = 0; i < line.size();) {
        if (IsBlank(line[i])) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < line.size() && !IsBlank(line[j])) {
          ++j;
        }
        std::string_view word = line.substr(i, j - i);
        if (word.find('@') != std::string_view::npos ||
            word.find("www.") != std::string_view::npos ||
            word.find("://") != std::string_view::npos) {
          link_cost += word.size() * word.size();
        }
        i = j;
      }
    }
    if (end == s.size()) {
      break;
    }
    pos = end + (s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n' ? 2 : 1);
  }
  end_block();

  plan.markdown = max_depth * lines <= kDepthBudget && html_cost <= kHtmlBudget &&
                  brackets * reference_span <= kReferenceBudget;
  plan.tables = table_cost <= kTableBudget && table_cells <= kTableCellBudget;
  plan.autolink = link_cost <= kAutolinkBudget;
  return plan;
}

// ---------------------------------------------------------------------------------------------
// Styled text.

using Flags = std::uint16_t;
enum : Flags {
  kStrong = 1 << 0,
  kEmph = 1 << 1,
  kStrike = 1 << 2,
  kCode = 1 << 3,
  kLinkText = 1 << 4,
  kUrl = 1 << 5,
  kMuted = 1 << 6,
  kHeading = 1 << 7,
  kHeader = 1 << 8,
  kBreak = 1 << 15,  // a hard line break, never drawn
};

/// A piece of text drawn in one style.
struct Span {
  std::string text;
  Flags flags = 0;
};
using Spans = std::vector<Span>;

style::Style StyleFor(Flags f) {
  style::Style s;
  if ((f & kCode) != 0) {
    s = s.Foreground(ColorWarning);
  } else if ((f & (kUrl | kMuted)) != 0) {
    s = s.Foreground(ColorMuted);
  } else if ((f & (kHeading | kHeader | kLinkText)) != 0) {
    s = s.Foreground(ColorAccent);
  }
  return s.Bold((f & (kStrong | kHeading | kHeader)) != 0)
      .Underline((f & (kEmph | kUrl)) != 0)
      .CrossedOut((f & kStrike) != 0);
}

void Append(Spans& spans, std::string_view text, Flags flags) {
  if (text.empty() && (flags & kBreak) == 0) {
    return;
  }
  if (!spans.empty() && spans.back().flags == flags && (flags & kBreak) == 0) {
    spans.back().text.append(text);
    return;
  }
  spans.push_back(Span{std::string(text), flags});
}

void TrimRight(Spans& spans) {
  while (!spans.empty()) {
    std::string& t = spans.back().text;
    std::size_t keep = t.find_last_not_of(' ');
    if (keep != std::string::npos) {
      t.resize(keep + 1);
      return;
    }
    spans.pop_back();
  }
}

// Calls fn(character bytes, columns) for each character of clean (valid UTF-8) text.
template <class Fn>
void ForEachChar(std::string_view s, Fn fn) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      fn(s.substr(i, 1), 1);
      ++i;
      continue;
    }
    std::size_t len = static_cast<std::size_t>(text::DecodeAt(s, i).len);
    std::string_view ch = s.substr(i, len);
    fn(ch, text::DisplayWidth(ch));
    i += len;
  }
}

// Text from the document as the terminal may see it: controls in a visible form, and colour
// sequences too, since a mail must not colour our output.
std::string Clean(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    return std::string(s);  // the common case: printable ASCII
  }
  return text::SanitizeForTerminal(s, text::StyleSequences::kShow);
}

// Clean text for a line of running text: tabs and line ends become blanks.
std::string CleanInline(std::string_view s) {
  std::string out = Clean(s);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return out;
}

// Clean text for one line of a code block, tabs expanded to the next tab stop.
std::string CleanCode(std::string_view s) {
  std::string safe = Clean(s);
  while (!safe.empty() && (safe.back() == '\r' || safe.back() == '\n')) {
    safe.pop_back();
  }
  if (safe.find('\t') == std::string::npos) {
    return safe;
  }
  std::string out;
  int column = 0;
  ForEachChar(safe, [&](std::string_view ch, int w) {
    if (ch == "\t") {
      int n = kTabStop - column % kTabStop;
      out.append(static_cast<std::size_t>(n), ' ');
      column += n;
      return;
    }
    out.append(ch);
    column += w;
  });
  return out;
}

int Width(const Spans& spans) {
  int w = 0;
  for (const Span& s : spans) {
    w += text::DisplayWidth(s.text);
  }
  return w;
}

// The spans cut to `width` columns, the last kept column an ellipsis when anything was cut.
Spans CutToWidth(const Spans& spans, int width) {
  if (Width(spans) <= width) {
    return spans;
  }
  constexpr std::string_view kEllipsis = "…";
  Spans out;
  int room = width - text::DisplayWidth(kEllipsis);
  Flags last = 0;
  for (const Span& s : spans) {
    std::string_view kept = text::CutColumns(s.text, room);
    if (!kept.empty()) {
      Append(out, kept, s.flags);
    }
    last = s.flags;
    if (kept.size() < s.text.size()) {
      break;
    }
    room -= text::DisplayWidth(kept);
  }
  Append(out, kEllipsis, last);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Word wrapping.

/// Fills lines of `width` columns word by word; lines after the first start with `hang` blanks.
/// Runs of blanks separate words and vanish at line ends; a word wider than a line is broken
/// between characters. The spans given to Add must outlive Finish.
class Wrapper {
 public:
  Wrapper(int width, int hang)
      : width_(std::max(width, 2)), hang_(std::clamp(hang, 0, width_ - 2)) {}

  void Add(const Spans& spans) {
    for (const Span& span : spans) {
      if ((span.flags & kBreak) != 0) {
        FlushWord();
        space_.clear();
        space_w_ = 0;
        NewLine();
        continue;
      }
      std::string_view t = span.text;
      for (std::size_t i = 0; i < t.size();) {
        if (t[i] == ' ') {
          FlushWord();
          space_.push_back(Piece{t.substr(i, 1), span.flags});
          ++space_w_;
          ++i;
          continue;
        }
        std::size_t j = t.find(' ', i);
        if (j == std::string_view::npos) {
          j = t.size();
        }
        std::string_view run = t.substr(i, j - i);
        word_.push_back(Piece{run, span.flags});
        word_w_ += text::DisplayWidth(run);
        i = j;
      }
    }
  }

  std::vector<Spans> Finish() {
    FlushWord();
    if (line_w_ > start_w_ || lines_.empty()) {
      lines_.push_back(std::move(line_));
    }
    return std::move(lines_);
  }

 private:
  struct Piece {
    std::string_view text;
    Flags flags;
  };

  void FlushWord() {
    if (word_.empty()) {
      return;
    }
    bool has_text = line_w_ > start_w_;
    if (has_text && line_w_ + space_w_ + word_w_ <= width_) {
      Put(space_);
      line_w_ += space_w_;
      Put(word_);
      line_w_ += word_w_;
    } else {
      if (has_text) {
        NewLine();
      }
      if (line_w_ + word_w_ <= width_) {
        Put(word_);
        line_w_ += word_w_;
      } else {
        for (const Piece& p : word_) {
          Break(p);
        }
      }
    }
    word_.clear();
    word_w_ = 0;
    space_.clear();
    space_w_ = 0;
  }

  // Puts a piece of a word too wide for any line, starting new lines between characters.
  void Break(const Piece& p) {
    std::size_t from = 0;
    std::size_t at = 0;
    ForEachChar(p.text, [&](std::string_view ch, int w) {
      if (line_w_ + w > width_ && line_w_ > start_w_) {
        Append(line_, p.text.substr(from, at - from), p.flags);
        NewLine();
        from = at;
      }
      line_w_ += w;
      at += ch.size();
    });
    Append(line_, p.text.substr(from), p.flags);
  }

  void Put(const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) {
      Append(line_, p.text, p.flags);
    }
  }

  void NewLine() {
    if (line_w_ == start_w_) {
      line_.clear();
    }
    lines_.push_back(std::move(line_));
    line_.clear();
    start_w_ = line_w_ = hang_;
    if (hang_ > 0) {
      Append(line_, std::string(static_cast<std::size_t>(hang_), ' '), 0);
    }
  }

  int width_;
  int hang_;
  std::vector<Spans> lines_;
  Spans line_;
  int line_w_ = 0;
  int start_w_ = 0;
  std::vector<Piece> word_;
  int word_w_ = 0;
  std::vector<Piece> space_;
  int space_w_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The renderer.

// Inline nodes of cmark itself; the extensions' node types are told apart by name.
bool IsCoreInline(cmark_node_type type) {
  return type >= CMARK_NODE_TEXT && type <= CMARK_NODE_FOOTNOTE_REFERENCE;
}

/// Walks the syntax tree with cmark's iterator (no recursion, so nesting depth costs no stack)
/// and writes the lines as it goes.
class Renderer {
 public:
  Renderer(int width, style::Profile profile, std::size_t url_budget)
      : width_(width), profile_(profile), url_budget_(url_budget) {}

  void Run(cmark_node* doc);
  void RunPlain(std::string_view s);
  std::string Take() { return std::move(out_); }

 private:
  struct Container {
    enum class Kind { kQuote, kList, kItem };
    Kind kind = Kind::kQuote;
    bool drawn = false;
    int width = 0;
    std::string marker;     // an item's "• " or " 9. "
    bool pending = false;   // the item's marker is not shown yet
    std::size_t lines = 0;  // lines written before the container began
    bool ordered = false;   // lists: numbered
    std::int64_t next = 1;  // lists: the next number
    int number_width = 0;   // lists: digits of the widest number
    char delim = '.';       // lists: "." or ")"
    int level = 0;          // lists: how many lists enclose this one
  };

  struct Row {
    std::vector<Spans> cells;
    bool header = false;
  };
  struct Link {
    std::string url;
    std::string text;
    bool image = false;
  };

  int Avail() const { return width_ - kMargin - prefix_w_; }

  void Push(Container c);
  void Pop();
  void BlockStart(cmark_node* node);
  void EmitLine(const Spans& content);
  void EmitBlank() { EmitLine({}); }
  void EmitWrapped(const Spans& spans, int hang);
  std::string Draw(const Spans& spans) const;

  void BeginInline(Flags base);
  Flags Current() const;
  void Inline(cmark_node* node, cmark_node_type type, bool enter);
  void ShowTarget(const Link& link);

  void Enter(cmark_node* node);
  void Exit(cmark_node* node);
  void Extension(cmark_node* node, bool enter);
  void CodeBlock(std::string_view literal);
  void HtmlBlock(std::string_view literal);
  void Table();

  int width_;
  style::Profile profile_;
  std::size_t url_budget_;
  std::string out_;
  std::size_t lines_ = 0;

  std::vector<Container> stack_;
  std::vector<std::size_t> drawn_;  // indices of the containers that draw a prefix
  int prefix_w_ = 0;
  int list_level_ = 0;

  Spans inline_;
  bool collecting_ = false;
  Flags base_ = 0;
  int strong_ = 0;
  int emph_ = 0;
  int strike_ = 0;
  int link_text_ = 0;
  bool in_cell_ = false;
  std::vector<Link> links_;

  std::vector<Row> rows_;
  std::vector<char> align_;
};

void Renderer::Push(Container c) {
  c.lines = lines_;
  if (c.width > 0 && drawn_.size() < kMaxPrefixes &&
      prefix_w_ + c.width <= (width_ - kMargin) / 2) {
    c.drawn = true;
    prefix_w_ += c.width;
    drawn_.push_back(stack_.size());
  } else {
    c.drawn = false;
  }
  stack_.push_back(std::move(c));
}

void Renderer::Pop() {
  if (stack_.empty()) {
    return;
  }
  if (stack_.back().drawn) {
    prefix_w_ -= stack_.back().width;
    drawn_.pop_back();
  }
  stack_.pop_back();
}

// Blocks are separated by a blank line, except the first block of a container (which shares the
// container's first line) and the items and blocks of a tight list.
void Renderer::BlockStart(cmark_node* node) {
  if (out_.empty() || Lib().node_previous(node) == nullptr) {
    return;
  }
  cmark_node* parent = Lib().node_parent(node);
  if (parent != nullptr) {
    if (Lib().node_get_type(node) == CMARK_NODE_ITEM && Lib().node_get_list_tight(parent) != 0) {
      return;
    }
    if (Lib().node_get_type(parent) == CMARK_NODE_ITEM) {
      cmark_node* list = Lib().node_parent(parent);
      if (list != nullptr && Lib().node_get_list_tight(list) != 0) {
        return;
      }
    }
  }
  EmitBlank();
}

// Each span in its style; Append has merged neighbours of one style, so each gets one SGR run.
std::string Renderer::Draw(const Spans& spans) const {
  std::string out;
  for (const Span& s : spans) {
    out += s.flags == 0 ? s.text : StyleFor(s.flags).Render(s.text, profile_);
  }
  return out;
}

// One output line: the margin, each drawn container's bar or marker, then `content`.
void Renderer::EmitLine(const Spans& content) {
  Spans line;
  Append(line, std::string(kMargin, ' '), 0);
  for (std::size_t index : drawn_) {
    Container& c = stack_[index];
    if (c.kind == Container::Kind::kQuote) {
      Append(line, "│ ", kMuted);
    } else if (c.pending && !content.empty()) {
      Append(line, c.marker, kMuted);
      c.pending = false;
    } else {
      Append(line, std::string(static_cast<std::size_t>(c.width), ' '), 0);
    }
  }
  for (const Span& s : content) {
    Append(line, s.text, s.flags);
  }
  TrimRight(line);
  out_ += Draw(line);
  out_ += '\n';
  ++lines_;
}

void Renderer::EmitWrapped(const Spans& spans, int hang) {
  Wrapper wrapper(Avail(), hang);
  wrapper.Add(spans);
  for (const Spans& line : wrapper.Finish()) {
    EmitLine(line);
  }
}

void Renderer::BeginInline(Flags base) {
  inline_.clear();
  collecting_ = true;
  base_ = base;
  strong_ = emph_ = strike_ = link_text_ = 0;
  links_.clear();
}

Flags Renderer::Current() const {
  Flags f = base_;
  f |= strong_ > 0 ? kStrong : 0;
  f |= emph_ > 0 ? kEmph : 0;
  f |= strike_ > 0 ? kStrike : 0;
  f |= link_text_ > 0 ? kLinkText : 0;
  return f;
}

// " (target)" after a link's text, unless the text already says it (an autolink), and an image's
// target always; targets stop being shown once they have used up their share of the output.
void Renderer::ShowTarget(const Link& link) {
  const std::string& u = link.url;
  if (u.empty()) {
    return;
  }
  if (!link.image) {
    const std::string& t = link.text;
    if (u == t || u == "mailto:" + t || u == "http://" + t || u == "https://" + t) {
      return;
    }
  }
  if (u.size() > url_budget_) {
    return;
  }
  url_budget_ -= u.size();
  Append(inline_, " ", Current());
  Append(inline_, "(", kMuted);
  Append(inline_, CleanInline(u), kUrl);
  Append(inline_, ")", kMuted);
}

void Renderer::Inline(cmark_node* node, cmark_node_type type, bool enter) {
  auto add_text = [&](std::string_view literal, Flags extra) {
    std::string t = CleanInline(literal);
    if (!links_.empty()) {
      links_.back().text += t;
    }
    Append(inline_, t, Current() | extra);
  };
  const char* literal = Lib().node_get_literal(node);
  std::string_view lit = literal != nullptr ? literal : "";
  switch (type) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_HTML_INLINE:
      add_text(lit, 0);
      break;
    case CMARK_NODE_CODE:
      add_text(lit, kCode);
      break;
    case CMARK_NODE_SOFTBREAK:
      add_text(" ", 0);
      break;
    case CMARK_NODE_LINEBREAK:
      if (in_cell_) {
        add_text(" ", 0);
      } else {
        Append(inline_, "", kBreak);
      }
      break;
    case CMARK_NODE_EMPH:
      emph_ += enter ? 1 : -1;
      break;
    case CMARK_NODE_STRONG:
      strong_ += enter ? 1 : -1;
      break;
    case CMARK_NODE_LINK:
    case CMARK_NODE_IMAGE: {
      bool image = type == CMARK_NODE_IMAGE;
      if (enter) {
        const char* url = Lib().node_get_url(node);
        links_.push_back(Link{url != nullptr ? url : "", "", image});
        if (image) {
          Append(inline_, "Image:", kMuted);
          Append(inline_, " ", Current());
        } else {
          ++link_text_;
        }
        break;
      }
      if (links_.empty()) {
        break;
      }
      Link link = std::move(links_.back());
      links_.pop_back();
      if (!image) {
        --link_text_;
      } else if (link.text.empty() && !inline_.empty() && !inline_.back().text.empty() &&
                 inline_.back().text.back() == ' ') {
        // No alt text: "Image:" takes the target directly.
        inline_.back().text.pop_back();
        if (inline_.back().text.empty()) {
          inline_.pop_back();
        }
      }
      if (!links_.empty()) {
        links_.back().text += link.text;
      }
      ShowTarget(link);
      break;
    }
    default:
      break;
  }
}

void Renderer::CodeBlock(std::string_view literal) {
  if (!literal.empty() && literal.back() == '\n') {
    literal.remove_suffix(1);
  }
  if (literal.empty()) {
    return;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = literal.find('\n', start);
    std::string_view line =
        literal.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string code = CleanCode(line);
    if (code.empty()) {
      EmitBlank();
    } else {
      EmitLine({Span{std::string(kCodeIndent, ' '), 0}, Span{std::move(code), kCode}});
    }
    if (nl == std::string_view::npos) {
      break;
    }
    start = nl + 1;
  }
}

// Raw HTML is shown as the text it is, line by line, never interpreted.
void Renderer::HtmlBlock(std::string_view literal) {
  if (!literal.empty() && literal.back() == '\n') {
    literal.remove_suffix(1);
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = literal.find('\n', start);
    std::string_view line =
        literal.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    EmitWrapped({Span{CleanInline(line), 0}}, 0);
    if (nl == std::string_view::npos) {
      break;
    }
    start = nl + 1;
  }
}

// Columns as wide as their widest cell; when the table is wider than the line, the widest
// columns give way first (down to kMinColumn) and columns that still do not fit are replaced by
// a final "…" column.
void Renderer::Table() {
  std::size_t n = 0;
  for (const Row& r : rows_) {
    n = std::max(n, r.cells.size());
  }
  if (n == 0) {
    return;
  }
  std::vector<int> natural(n, 0);
  for (const Row& r : rows_) {
    for (std::size_t c = 0; c < r.cells.size(); ++c) {
      natural[c] = std::max(natural[c], Width(r.cells[c]));
    }
  }
  std::vector<int> least(n);
  for (std::size_t c = 0; c < n; ++c) {
    least[c] = std::max(1, std::min(natural[c], kMinColumn));
  }
  int avail = Avail();
  std::size_t shown = 0;
  int need = 0;
  for (std::size_t c = 0; c < n; ++c) {
    int with = need + (c > 0 ? kColumnGap : 0) + least[c];
    int marker = c + 1 < n ? kColumnGap + 1 : 0;
    if (c > 0 && with + marker > avail) {
      break;
    }
    need = with;
    shown = c + 1;
  }
  bool cut = shown < n;
  int budget = avail - kColumnGap * static_cast<int>(shown - 1) - (cut ? kColumnGap + 1 : 0);

  std::vector<int> widths(natural.begin(), natural.begin() + static_cast<std::ptrdiff_t>(shown));
  auto total = [&](int cap) {
    long long sum = 0;
    for (std::size_t c = 0; c < shown; ++c) {
      sum += std::max(least[c], std::min(natural[c], cap));
    }
    return sum;
  };
  if (total(INT32_MAX) > budget) {
    // The largest cap on column widths that fits, then the rest handed out from the left.
    int lo = 0;
    int hi = *std::max_element(widths.begin(), widths.end());
    while (lo < hi) {
      int mid = lo + (hi - lo + 1) / 2;
      if (total(mid) <= budget) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    long long left = budget - total(lo);
    for (std::size_t c = 0; c < shown; ++c) {
      widths[c] = std::max(least[c], std::min(natural[c], lo));
      if (left > 0 && natural[c] > widths[c]) {
        ++widths[c];
        --left;
      }
    }
  }

  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const Row& row = rows_[r];
    Spans line;
    for (std::size_t c = 0; c < shown; ++c) {
      if (c > 0) {
        Append(line, " │ ", kMuted);
      }
      Spans cell = c < row.cells.size() ? CutToWidth(row.cells[c], widths[c]) : Spans{};
      int pad = widths[c] - Width(cell);
      char a = c < align_.size() ? align_[c] : 0;
      int before = a == 'r' ? pad : a == 'c' ? pad / 2 : 0;
      Append(line, std::string(static_cast<std::size_t>(before), ' '), 0);
      for (Span& s : cell) {
        Append(line, s.text, s.flags);
      }
      Append(line, std::string(static_cast<std::size_t>(pad - before), ' '), 0);
    }
    if (cut) {
      Append(line, " │ ", kMuted);
      Append(line, "…", kMuted);
    }
    EmitLine(line);
    if (row.header && (r + 1 == rows_.size() || !rows_[r + 1].header)) {
      std::string rule;
      for (std::size_t c = 0; c < shown; ++c) {
        if (c > 0) {
          rule += "─┼─";
        }
        rule += text::Repeat("─", static_cast<std::size_t>(widths[c]));
      }
      if (cut) {
        rule += "─┼──";
      }
      EmitLine({Span{std::move(rule), kMuted}});
    }
  }
}

void Renderer::Extension(cmark_node* node, bool enter) {
  const char* name = Lib().node_get_type_string(node);
  std::string_view type = name != nullptr ? name : "";
  if (type == "strikethrough") {
    // The text as written, crossed out: no markers are added to it.
    strike_ += enter ? 1 : -1;
  } else if (type == "table") {
    if (enter) {
      BlockStart(node);
      rows_.clear();
      align_.clear();
      uint16_t columns = Lib().gfm_extensions_get_table_columns(node);
      const uint8_t* align = Lib().gfm_extensions_get_table_alignments(node);
      if (align != nullptr) {
        align_.assign(align, align + columns);
      }
    } else {
      Table();
      rows_.clear();
    }
  } else if (type == "table_row" || type == "table_header") {
    if (enter) {
      rows_.push_back(Row{
          {}, type == "table_header" || Lib().gfm_extensions_get_table_row_is_header(node) != 0});
    }
  } else if (type == "table_cell") {
    if (enter) {
      BeginInline(!rows_.empty() && rows_.back().header ? kHeader : 0);
      in_cell_ = true;
    } else {
      if (rows_.empty()) {
        rows_.push_back(Row{});
      }
      rows_.back().cells.push_back(std::move(inline_));
      inline_.clear();
      collecting_ = false;
      in_cell_ = false;
    }
  }
}

void Renderer::Enter(cmark_node* node) {
  cmark_node_type type = Lib().node_get_type(node);
  const char* literal = Lib().node_get_literal(node);
  std::string_view lit = literal != nullptr ? literal : "";
  switch (type) {
    case CMARK_NODE_DOCUMENT:
      break;
    case CMARK_NODE_BLOCK_QUOTE: {
      BlockStart(node);
      Container quote;
      quote.kind = Container::Kind::kQuote;
      quote.width = 2;
      Push(std::move(quote));
      break;
    }
    case CMARK_NODE_LIST: {
      BlockStart(node);
      Container list;
      list.kind = Container::Kind::kList;
      list.ordered = Lib().node_get_list_type(node) == CMARK_ORDERED_LIST;
      list.delim = Lib().node_get_list_delim(node) == CMARK_PAREN_DELIM ? ')' : '.';
      list.next = Lib().node_get_list_start(node);
      list.level = list_level_++;
      if (list.ordered) {
        std::int64_t items = 0;
        for (cmark_node* c = Lib().node_first_child(node); c != nullptr; c = Lib().node_next(c)) {
          ++items;
        }
        list.number_width = static_cast<int>(
            std::to_string(list.next + std::max<std::int64_t>(items, 1) - 1).size());
      }
      Push(std::move(list));
      break;
    }
    case CMARK_NODE_ITEM: {
      BlockStart(node);
      Container item;
      item.kind = Container::Kind::kItem;
      item.pending = true;
      Container* list = !stack_.empty() && stack_.back().kind == Container::Kind::kList
                            ? &stack_.back()
                            : nullptr;
      if (list != nullptr && list->ordered) {
        std::string number = std::to_string(list->next++);
        if (static_cast<int>(number.size()) < list->number_width) {
          number.insert(0, static_cast<std::size_t>(list->number_width) - number.size(), ' ');
        }
        item.marker = number + list->delim + ' ';
      } else {
        static constexpr std::string_view kBullets[] = {"• ", "◦ ", "▪ "};
        item.marker = kBullets[(list != nullptr ? list->level : 0) % 3];
      }
      item.width = text::DisplayWidth(item.marker);
      Push(std::move(item));
      break;
    }
    case CMARK_NODE_PARAGRAPH:
      BlockStart(node);
      BeginInline(0);
      break;
    case CMARK_NODE_HEADING: {
      BlockStart(node);
      BeginInline(kHeading);
      int level = std::clamp(Lib().node_get_heading_level(node), 1, 6);
      Append(inline_, std::string(static_cast<std::size_t>(level), '#') + " ", kHeading);
      break;
    }
    case CMARK_NODE_CODE_BLOCK:
      BlockStart(node);
      CodeBlock(lit);
      break;
    case CMARK_NODE_HTML_BLOCK:
      BlockStart(node);
      HtmlBlock(lit);
      break;
    case CMARK_NODE_THEMATIC_BREAK:
      BlockStart(node);
      EmitLine({Span{text::Repeat("─", static_cast<std::size_t>(std::max(Avail(), 1))), kMuted}});
      break;
    default:
      if (collecting_) {
        if (IsCoreInline(type)) {
          Inline(node, type, true);
          break;
        }
      }
      Extension(node, true);
      break;
  }
}

void Renderer::Exit(cmark_node* node) {
  cmark_node_type type = Lib().node_get_type(node);
  switch (type) {
    case CMARK_NODE_BLOCK_QUOTE:
      if (!stack_.empty() && stack_.back().drawn && stack_.back().lines == lines_) {
        EmitLine({Span{"", 0}});  // an empty quote still shows its bar
      }
      Pop();
      break;
    case CMARK_NODE_LIST:
      Pop();
      --list_level_;
      break;
    case CMARK_NODE_ITEM:
      if (!stack_.empty() && stack_.back().drawn && stack_.back().pending) {
        EmitLine({Span{"", 0}});  // an empty item still shows its marker
      }
      Pop();
      break;
    case CMARK_NODE_PARAGRAPH:
      collecting_ = false;
      EmitWrapped(inline_, 0);
      inline_.clear();
      break;
    case CMARK_NODE_HEADING: {
      collecting_ = false;
      int level = std::clamp(Lib().node_get_heading_level(node), 1, 6);
      EmitWrapped(inline_, level + 1);
      inline_.clear();
      break;
    }
    default:
      if (collecting_ && IsCoreInline(type)) {
        Inline(node, type, false);
        break;
      }
      Extension(node, false);
      break;
  }
}

void Renderer::Run(cmark_node* doc) {
  std::unique_ptr<cmark_iter, decltype(Cmark::iter_free)> iter(Lib().iter_new(doc),
                                                               Lib().iter_free);
  if (iter == nullptr) {
    return;
  }
  for (cmark_event_type ev; (ev = Lib().iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = Lib().iter_get_node(iter.get());
    if (ev == CMARK_EVENT_ENTER) {
      Enter(node);
    } else if (ev == CMARK_EVENT_EXIT) {
      Exit(node);
    }
  }
}

// The text without Markdown: each line sanitised and wrapped on its own.
void Renderer::RunPlain(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = s.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      end = s.size();
    }
    std::string line = CleanCode(s.substr(pos, end - pos));
    if (line.find_first_not_of(' ') == std::string::npos) {
      EmitBlank();
    } else {
      EmitWrapped({Span{CleanInline(line), 0}}, 0);
    }
    if (end == s.size()) {
      break;
    }
    pos = end + (s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n' ? 2 : 1);
  }
}

void RegisterExtensions() {
  static std::once_flag once;
  std::call_once(once, [] { Lib().gfm_core_extensions_ensure_registered(); });
}

}  // namespace

Result<std::string> RenderMarkdown(std::string_view markdown, int width) {
  if (markdown.empty()) {
    return std::string();
  }
  width = std::max(width, kMarkdownMinWidth);
  style::Profile profile = style::ColorProfile();
  // Link targets may repeat (a reference used many times); they may add this much in all.
  std::size_t url_budget = 2 * markdown.size() + (std::size_t{64} << 10);
  Renderer renderer(width, profile, url_budget);

  Plan plan = Assess(markdown);
  if (!plan.markdown) {
    renderer.RunPlain(markdown);
    return renderer.Take();
  }

  if (!Loaded()) {
    return Fail("markdown: " + Loaded().error());
  }
  std::unique_ptr<cmark_node, decltype(Cmark::node_free)> doc(nullptr, Lib().node_free);
  {
    // While it parses inlines, cmark-gfm adds the extensions' characters to a process-wide table
    // and takes them out again afterwards, so two parses must not overlap.
    static std::mutex parse_mutex;
    std::lock_guard lock(parse_mutex);
    RegisterExtensions();
    std::unique_ptr<cmark_parser, decltype(Cmark::parser_free)> parser(
        Lib().parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8), Lib().parser_free);
    if (parser == nullptr) {
      return Fail("markdown: cannot create the parser");
    }
    const std::pair<const char*, bool> extensions[] = {
        {"table", plan.tables}, {"strikethrough", true}, {"autolink", plan.autolink}};
    for (const auto& [name, wanted] : extensions) {
      cmark_syntax_extension* ext = wanted ? Lib().find_syntax_extension(name) : nullptr;
      if (ext != nullptr) {
        Lib().parser_attach_syntax_extension(parser.get(), ext);
      }
    }
    Lib().parser_feed(parser.get(), markdown.data(), markdown.size());
    doc.reset(Lib().parser_finish(parser.get()));
  }
  if (doc == nullptr) {
    return Fail("markdown: the parser returned no document");
  }
  renderer.Run(doc.get());
  return renderer.Take();
}

}  // namespace keld::tui
