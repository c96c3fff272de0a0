// Key input: the key message and the pure decoder from terminal bytes to key names.
// The decoder keeps no I/O of its own; the runtime feeds it bytes and tells it when a wait timed
// out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keld::term {

/// A key press, matched by its text form: "up", "enter", "ctrl+c", "shift+tab", "a", "é", ...
struct KeyMsg {
  std::string key;

  /// The key's text form.
  const std::string& String() const { return key; }
  friend bool operator==(const KeyMsg&, const KeyMsg&) = default;
};

/// Turns bytes read from a terminal into keys. Bytes that may begin a longer sequence (an ESC,
/// an unfinished escape sequence or UTF-8 character) wait for the next Feed or for Timeout.
class KeyDecoder {
 public:
  /// Adds bytes and returns the keys they complete.
  std::vector<KeyMsg> Feed(std::string_view bytes);

  /// No more bytes came in time: the waiting bytes stand for themselves (a lone ESC is "esc").
  std::vector<KeyMsg> Timeout();

  /// True while bytes wait for more; the reader should then call Timeout after a short wait.
  bool Pending() const { return !buf_.empty(); }

 private:
  // Decodes from buf_; with `final` set an incomplete sequence is decoded as far as it goes.
  std::vector<KeyMsg> Drain(bool final);

  std::string buf_;
};

}  // namespace keld::term
