/*
 * Checks the exact bytes of the clipboard request and which environments count as refusing it.
 * Both tests are tables, and the second answers ClipboardFor from a map, so the process's own
 * environment plays no part.
 */
#include "tui/clipboard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace keld::tui {
namespace {

// The five bytes of the last row fill one group of three and leave two over, hence a single "=" at
// the end.
TEST(OSC52, EncodesTheTextSoNoByteEndsTheSequence) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"", "\x1b]52;c;\x1b\\"},
      {"f", "\x1b]52;c;Zg==\x1b\\"},
      {"fo", "\x1b]52;c;Zm8=\x1b\\"},
      {"foo", "\x1b]52;c;Zm9v\x1b\\"},
      {"482913", "\x1b]52;c;NDgyOTEz\x1b\\"},
      // Bytes that would end or break the sequence travel as letters.
      {"a\x07\x1b\\\xff", "\x1b]52;c;YQcbXP8=\x1b\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OSC52(c.text), c.want) << c.text;
  }
}

TEST(ClipboardFor, KnownRefusersOnlyAreRefused) {
  struct Case {
    std::map<std::string, std::string> env;
    Clipboard want;
  };
  // The last row pins the rule that a variable set to "" counts as unset.
  const Case cases[] = {
      {{{"TERM", "xterm-256color"}}, Clipboard::kOSC52},
      {{{"TERM", "tmux-256color"}}, Clipboard::kOSC52},
      {{}, Clipboard::kOSC52},
      {{{"TERM", "linux"}}, Clipboard::kRefused},
      {{{"TERM", "dumb"}}, Clipboard::kRefused},
      {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "Apple_Terminal"}}, Clipboard::kRefused},
      {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "iTerm.app"}}, Clipboard::kOSC52},
      {{{"TERM", "xterm-256color"}, {"VTE_VERSION", "7600"}}, Clipboard::kRefused},
      {{{"TERM", "xterm-256color"}, {"VTE_VERSION", ""}}, Clipboard::kOSC52},
  };
  for (const Case& c : cases) {
    // Answers nullptr for a missing name, as getenv does; the pointer stays good because the map
    // in `cases` outlives the call.
    auto env = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(ClipboardFor(env), c.want) << testing::PrintToString(c.env);
  }
}

}  // namespace
}  // namespace keld::tui
