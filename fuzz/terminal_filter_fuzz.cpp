// The terminal filter on arbitrary text.
// Properties: the output is UTF-8; its only control characters are line feed, tab, a carriage
// return right before a line feed and the ESC of a well-formed SGR sequence; no C1 control or
// bidirectional override survives; filtering twice changes nothing; IsTerminalSafe says whether
// the filter would change the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "text/terminal_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using keld::fuzz::Check;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string once = keld::text::SanitizeForTerminal(in);
  Check(keld::fuzz::WellFormedUTF8(once), "the output is UTF-8", once);
  keld::fuzz::CheckTerminalSafe(once);
  Check(keld::text::SanitizeForTerminal(once) == once, "filtering twice changes nothing", once);
  Check(keld::text::IsTerminalSafe(once), "the output counts as safe", once);
  Check(keld::text::IsTerminalSafe(in) == (once == in), "IsTerminalSafe tells whether it changes",
        in);
  return 0;
}
