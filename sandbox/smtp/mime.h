// A received mail's MIME structure decoded into what the sandbox stores: sender, subject, the
// text and HTML bodies in UTF-8, and the list of attachments. GMime does the parsing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/wire.h"

namespace keld::sandbox::smtp {

/// A part that is no body: listed, not stored.
struct Attachment {
  std::string filename;      // empty when the part names none
  std::string content_type;  // "type/subtype", lower case
  std::size_t size = 0;      // decoded octets
  bool operator==(const Attachment&) const = default;
};

/// A mail as decoded; every text is UTF-8 (bytes that were not valid became U+FFFD).
struct Decoded {
  std::string from;        // the first From address, empty when there is none
  std::string from_name;   // its display name, encoded words decoded
  std::string subject;     // encoded words decoded
  std::string date;        // as "2026-12-15T11:20:00+01:00", empty when absent or unreadable
  std::string message_id;  // without the angle brackets
  std::string text;        // the first text/plain part that is no attachment
  std::string html;        // the first text/html part that is no attachment
  bool has_text = false;
  bool has_html = false;
  std::vector<Attachment> attachments;
};

/// Decodes `raw` (a whole message, headers and body). Never fails: what GMime cannot make sense
/// of stays empty.
Decoded DecodeMime(std::string_view raw);

/// The delivery of `mail` to `to`, as the sandbox's delivery endpoint takes it.
sandbox::Delivery ToDelivery(const Decoded& mail, std::string to);

}  // namespace keld::sandbox::smtp
