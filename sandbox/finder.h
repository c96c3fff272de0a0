// Finding verification codes and links in an inbox, the built-in way or with a caller's pattern.
// Owns Pattern (a compiled PCRE2 expression with bounded matching), ScanMessage and
// FindVerification, and the HTML-to-text step they and the snippets share.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "base/error.h"

struct pcre2_real_code_8;

namespace keld::sandbox {

/// The match types the finder reports.
inline constexpr std::string_view kTypeCode = "code";
inline constexpr std::string_view kTypeLink = "link";
inline constexpr std::string_view kTypeCustom = "custom";

/// The longest pattern the finder compiles.
inline constexpr std::size_t kMaxPatternLength = 1000;

/// A caller's regular expression (PCRE2 syntax, UTF-8), compiled once; usable from any thread.
class Pattern {
 public:
  /// Compiles `source`; fails with the compiler's message and the offset of the fault.
  static Result<Pattern> Compile(std::string_view source);

  /// Every non-empty match in `text`, in order: the first capture group where the pattern has
  /// one and it took part, else the whole match. Fails when matching exceeds its step or memory
  /// limit.
  Result<std::vector<std::string>> Values(std::string_view text) const;

 private:
  explicit Pattern(std::shared_ptr<pcre2_real_code_8> code) : code_(std::move(code)) {}
  std::shared_ptr<pcre2_real_code_8> code_;
};

/// The readable text of an HTML body: tags, scripts, styles and comments dropped, entities decoded.
std::string HtmlToText(std::string_view html);

/// The built-in candidates in one message, best first: verification codes (4 to 8 digits near
/// words such as code, verify, OTP or PIN) and verification links (URLs whose path or query
/// speaks of verify, confirm, activate, magic or token). Each value appears once.
std::vector<api::VerificationMatch> ScanMessage(const api::MessageFull& message);

/// The pattern's values in one message (subject, text body, HTML body), first found first,
/// each value once, at most 20.
Result<std::vector<api::VerificationMatch>> ScanMessage(const api::MessageFull& message,
                                                        const Pattern& pattern);

/// The verification in the newest message that has one. `newest_first` is the inbox with the
/// newest message first; `pattern` replaces the built-in finder when not null. Not finding
/// anything is a result (found false, no source, no matches), not an error.
Result<api::VerificationResult> FindVerification(const std::vector<api::MessageFull>& newest_first,
                                                 const Pattern* pattern);

}  // namespace keld::sandbox
