// The plain output form: JSON printing, label/value lines, success, warning and error lines,
// headers, separators, and the text helpers Deref and Truncate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/writer.h"
#include "output/color.h"
#include "output/stream.h"
#include "text/width.h"

namespace keld::output {

/// Prints v as JSON indented by two spaces and a line break, bytes exactly as encoded.
template <class T>
void JSON(const T& v) {
  // In pieces as it is made: a long list is never held whole.
  json::WriteTo(v, json::Layout::kIndented, [](std::string_view s) { Out().WriteRaw(s); });
  Out().WriteRaw("\n");
}

/// Prints a list that arrives in batches exactly as JSON() prints the whole list: Open when the
/// list turns out to be present, Items with each batch, then End; a list never opened prints null.
class JSONList {
 public:
  JSONList() : writer_(json::Layout::kIndented, [](std::string_view s) { Out().WriteRaw(s); }) {}

  void Open() {
    writer_.OpenList();
    open_ = true;
  }
  template <class T>
  void Items(const std::vector<T>& items) {
    for (const T& item : items) {
      writer_.ListItem(item);
    }
  }
  void End() {
    if (open_) {
      writer_.CloseList();
      Out().WriteRaw(writer_.Take());
    } else {
      Out().WriteRaw("null");
    }
    Out().WriteRaw("\n");
  }

 private:
  json::Writer writer_;
  bool open_ = false;
};

/// `value` ready for a place that is one line on `to`: on a terminal, line breaks, tabs and other
/// controls are shown visibly (text::SanitizeOneLine), so widths can be measured on what is shown;
/// to a pipe or file, exactly as it is.
std::string OneLine(std::string_view value, const Stream& to = Out());

/// "  " + Dim(label padded to 12) + "  " + value + "\n" on standard output; label and value are
/// one line each (OneLine).
void KV(std::string_view label, std::string_view value);
void KV(std::string_view label, std::int64_t value);
void KV(std::string_view label, int value);
void KV(std::string_view label, bool value);
void KV(std::string_view label, const char* value);

/// Green "✓", a space, the message (one line), on standard output.
void Success(std::string_view message);
/// Red "✗", a space, the message (one line), on standard error.
void Error(std::string_view message);
/// Yellow "!", a space, the message (one line), on standard error.
void Warn(std::string_view message);
/// Bold text (one line) and a line break, on standard output.
void Header(std::string_view text);
/// Forty dim "─" and a line break, on standard output.
void Separator();

/// The text, or empty text when absent.
std::string Deref(const std::optional<std::string>& s);

/// s when it has at most `limit` bytes; otherwise its first limit − 3 bytes (moved back to a
/// character boundary, so a character is never split) followed by "...". The handlers' name for
/// text::CutBytes with that suffix, which does the work.
inline std::string Truncate(std::string_view s, std::size_t limit) {
  return text::CutBytes(s, limit, "...");
}

}  // namespace keld::output
