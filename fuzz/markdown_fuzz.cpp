// The Markdown renderer on arbitrary documents and widths, in 24-bit colour.
// Properties: the result is UTF-8 and harmless to a terminal (its only escape sequences are SGR);
// it is empty or ends with a line feed; every line but a blank one begins with the two-blank
// margin; a document that cannot hold a code block gives lines no wider than the width.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "style/color.h"
#include "text/width.h"
#include "tui/markdown.h"

namespace keld::fuzz {
namespace {

// A line without its escape sequences.
std::string Plain(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    if (std::size_t n = SGRLength(line, i); n > 0) {
      i += n;
      continue;
    }
    out += line[i++];
  }
  return out;
}

// Whether the document could hold a code block: a fence, or an indentation of four columns.
bool MayHoldCode(std::string_view doc) {
  return doc.find("```") != std::string_view::npos || doc.find("~~~") != std::string_view::npos ||
         doc.find("    ") != std::string_view::npos || doc.find('\t') != std::string_view::npos;
}

}  // namespace
}  // namespace keld::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keld::style::SetColorProfile(keld::style::Profile::kTrueColor);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using keld::fuzz::Check;
  FuzzedDataProvider in(data, size);
  // Mostly ordinary widths, sometimes the odd ones that get raised to the minimum.
  int width = in.ConsumeIntegralInRange(-4, 140);
  std::string doc = in.ConsumeRemainingBytesAsString();
  auto rendered = keld::tui::RenderMarkdown(doc, width);
  if (!rendered) {
    return 0;  // the parser gave up: an error, not a crash
  }
  const std::string& out = *rendered;
  Check(keld::fuzz::WellFormedUTF8(out), "the result is UTF-8", out);
  keld::fuzz::CheckTerminalSafe(out);
  Check(out.empty() || out.back() == '\n', "the result ends with a line feed", out);
  const int limit = std::max(width, keld::tui::kMarkdownMinWidth);
  const bool may_hold_code = keld::fuzz::MayHoldCode(doc);
  std::string_view rest = out;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(line.size() + 1);
    std::string plain = keld::fuzz::Plain(line);
    Check(plain.empty() || plain.starts_with("  "),
          "every line but a blank one begins with the margin", plain);
    if (!may_hold_code) {
      Check(keld::text::DisplayWidth(line) <= limit, "lines fit the width",
            std::to_string(width) + ": " + plain);
    }
  }
  return 0;
}
