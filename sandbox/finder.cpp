// Finds verification codes and links in mails, by built-in scoring or by a caller's regular
// expression. FindVerification goes through the messages in the order given and stops at the first
// with a match. Built-in scoring joins subject and body, rates digit runs by their distance from
// keywords and URLs by the words in them, then sorts by percent; a Pattern gives its distinct
// values full confidence in the order found. The macro must stand before pcre2.h, which uses it to
// map its names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "sandbox/finder.h"

#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/strings.h"
#include "text/utf8.h"

namespace keld::sandbox {
namespace {

// Bounds on one match call: enough for any sensible pattern on a mail, small enough that a
// pathological one fails fast instead of holding a server thread.
constexpr std::uint32_t kMatchLimit = 1'000'000;
// PCRE2 counts this limit in KiB, so this is 16 MiB.
constexpr std::uint32_t kHeapLimitKiB = 16 * 1024;
// Per message, over subject and both bodies together.
constexpr std::size_t kMaxCustomMatches = 20;

// Confidence in percent, so that sums stay exact and print as short decimals.
constexpr int kCodeRightAfterWord = 95;  // "Your code: 123456", "verification code is 123456"
constexpr int kCodeNearAfterWord = 85;   // the word earlier in the same stretch of text
constexpr int kCodeBeforeWord = 80;      // "123456 is your verification code"
constexpr int kCodeUnusualLength = -5;   // most services send six digits
constexpr int kCodeLooksLikeYear = -35;  // "© 2024", "until March 2025"
constexpr int kLinkPathWord = 90;        // https://x.example/verify/...
constexpr int kLinkQueryWord = 75;       // https://x.example/welcome?token=...
// A year-like code right after a keyword still passes, 95 - 5 - 35 = 55; the same code further off
// (45) or before the word (40) is dropped.
constexpr int kMinPercent = 50;          // weaker candidates are not reported

constexpr std::size_t kNearBefore = 40;  // bytes between the word's end and the code
// Must stay below kNearBefore, which CodePercent tests first.
constexpr std::size_t kRightBefore = 20;
constexpr std::size_t kNearAfter = 30;  // bytes between the code's end and the word

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }
bool IsHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Folds ASCII letters of s but not of prefix, so prefix must be given in lower case.
bool StartsWithFold(std::string_view s, std::size_t at, std::string_view prefix) {
  if (at + prefix.size() > s.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

// --- HTML --------------------------------------------------------------------------------------

// Decodes the entity at s[i] == '&' into out; returns the bytes consumed, 0 when it is none.
std::size_t DecodeEntity(std::string_view s, std::size_t i, std::string& out) {
  std::size_t semi = s.find(';', i);
  // Keeps a bare "&" from pairing with a semicolon far behind it. The longest useful form,
  // "&#x10FFFF;", has its semicolon at distance 9.
  if (semi == std::string_view::npos || semi - i > 10) {
    return 0;
  }
  std::string_view name = s.substr(i + 1, semi - i - 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNamed{
      {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}}};
  // Names match in this exact case; "&AMP;" is not decoded.
  for (const auto& [n, v] : kNamed) {
    if (name == n) {
      out += v;
      return semi - i + 1;
    }
  }
  if (name.size() >= 2 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) {
      return 0;
    }
    std::uint32_t cp = 0;
    for (char c : digits) {
      std::uint32_t d;
      if (IsDigit(c)) {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return 0;
      }
      cp = cp * (hex ? 16 : 10) + d;
      // Tested after every digit, so cp is at most 0x10FFFF before it is multiplied and cannot
      // overflow 32 bits.
      if (cp > 0x10FFFF) {
        return 0;
      }
    }
    // Zero and the surrogates are not characters that UTF-8 text may carry; returning 0 makes
    // HtmlToText keep the entity as written.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return 0;
    }
    // A numeric no-break space becomes a plain one, as "&nbsp;" does above.
    text::AppendUTF8(out, cp == 0xA0 ? U' ' : static_cast<char32_t>(cp));
    return semi - i + 1;
  }
  return 0;
}

// --- URLs --------------------------------------------------------------------------------------

struct Span {
  std::size_t begin, end;
};

// Blanks, control characters, quotes and angle brackets end a URL, so an href value stops at its
// closing quote. Bytes from 0x80 up do not.
bool EndsURL(char c) {
  return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == '`' || c == '\\' || c == 0x7f;
}

// The URLs in s, as byte spans, trailing punctuation left out.
std::vector<Span> FindURLs(std::string_view s) {
  std::vector<Span> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t scheme = 0;
    if (StartsWithFold(s, i, "https://")) {
      scheme = 8;
    } else if (StartsWithFold(s, i, "http://")) {
      scheme = 7;
    }
    if (scheme == 0 || (i > 0 && IsAlnum(s[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i + scheme;
    while (end < s.size() && !EndsURL(s[end])) {
      ++end;
    }
    while (end > i + scheme &&
           std::string_view(".,;:!?)]}*").find(s[end - 1]) != std::string_view::npos) {
      --end;
    }
    if (end > i + scheme) {
      out.push_back({i, end});
    }
    // Going on from the end of this URL keeps the spans in order and free of overlap, which
    // ScanCodes and ScanLinks can rely on.
    i = end == i ? i + 1 : end;
  }
  return out;
}

// Decodes "&amp;" and nothing else, in one pass: "&amp;amp;" becomes "&amp;". This lets a link in
// the HTML body equal the same link in the text body, so AddMatch can merge them.
std::string DecodeAmp(std::string_view url) {
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 4;
    } else {
      out += url[i];
    }
  }
  return out;
}

// Confidence of a URL as a verification link, 0 when it is none.
int LinkPercent(std::string_view url) {
  std::size_t scheme = url.find("://");
  std::size_t rest_at = url.find_first_of("/?#", scheme + 3);
  if (rest_at == std::string_view::npos) {
    return 0;
  }
  std::string rest = text::AsciiLower(url.substr(rest_at));
  // Comes before the stems, so "/unsubscribe?token=1" gives 0 although "token" would count.
  for (std::string_view skip : {"unsubscribe", "opt-out", "optout", "/preferences"}) {
    if (rest.find(skip) != std::string::npos) {
      return 0;
    }
  }
  // A fragment is treated like a query. Without either, q is npos and path is all of rest.
  std::size_t q = rest.find_first_of("?#");
  std::string_view path = std::string_view(rest).substr(0, q);
  std::string_view query = q == std::string::npos ? "" : std::string_view(rest).substr(q);
  static constexpr std::array<std::string_view, 6> kStems{"verif", "confirm", "activat",
                                                          "magic", "token",   "validat"};
  auto has_stem = [](std::string_view part) {
    return std::any_of(kStems.begin(), kStems.end(),
                       [&](std::string_view stem) { return part.find(stem) != part.npos; });
  };
  // The path is tried first because it scores higher: "/verify?token=1" gets 90, not 75.
  if (has_stem(path)) {
    return kLinkPathWord;
  }
  if (has_stem(query)) {
    return kLinkQueryWord;
  }
  return 0;
}

// --- Codes -------------------------------------------------------------------------------------

struct Keyword {
  std::string_view word;
  bool whole;  // must not run on into more letters ("pin", not "ping")
};

// Entries must be in lower case for StartsWithFold. Those marked false are stems: "verif" also
// covers "verify" and "verification".
constexpr std::array<Keyword, 10> kKeywords{{{"code", false},
                                             {"passcode", false},
                                             {"verif", false},
                                             {"confirm", false},
                                             {"authenticat", false},
                                             {"one-time", false},
                                             {"one time", false},
                                             {"otp", true},
                                             {"pin", true},
                                             {"2fa", true}}};

// "ZIP code 62704", "area code 0123": codes that verify nothing.
bool NotAVerificationCode(std::string_view s, std::size_t code_at) {
  // The blank is part of each entry, so the word must stand directly before "code" with one space
  // between them.
  for (std::string_view before : {"zip ", "postal ", "area ", "country ", "post "}) {
    if (code_at >= before.size() && StartsWithFold(s, code_at - before.size(), before)) {
      return true;
    }
  }
  return false;
}

// Spans of the keywords in s, each starting at a word boundary.
std::vector<Span> FindKeywords(std::string_view s) {
  std::vector<Span> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Digits and bytes from 0x80 up count as letters here, so "barcode" holds no keyword, while
    // "pass-code" does, at "code".
    if (i > 0 && (IsAlnum(s[i - 1]) || IsHigh(s[i - 1]))) {
      continue;
    }
    for (const Keyword& k : kKeywords) {
      if (!StartsWithFold(s, i, k.word)) {
        continue;
      }
      std::size_t end = i + k.word.size();
      // Allows a plural: "pins" and "OTPs" pass, "ping" does not. A digit may follow directly.
      if (k.whole && end < s.size() && IsAlpha(s[end]) && s[end] != 's' && s[end] != 'S') {
        continue;
      }
      if (k.word == "code" && NotAVerificationCode(s, i)) {
        // Leaves the keyword loop, so a postal or area code adds no span at this position.
        break;
      }
      // Stretch to the end of the word ("verification", "codes"), for measuring the distance.
      while (end < s.size() && IsAlpha(s[end])) {
        ++end;
      }
      out.push_back({i, end});
      break;
    }
  }
  return out;
}

// Characters that, right before a digit run, make it part of something else: a word, a
// decimal, a date, a price, an order number, a phone number or an address.
bool GluedBefore(char c) {
  return IsAlnum(c) || IsHigh(c) ||
         std::string_view("_-./,$#+@\\").find(c) != std::string_view::npos;
}

// A full stop that ends a sentence leaves the code free: "123456." passes, "123456.7" does not.
// The end of the text glues nothing.
bool GluedAfter(std::string_view s, std::size_t end) {
  if (end >= s.size()) {
    return false;
  }
  char c = s[end];
  if (IsAlnum(c) || IsHigh(c) || std::string_view("_@%/\\").find(c) != std::string_view::npos) {
    return true;
  }
  // "12:30", "1,000.50", "2024-05": punctuation only counts when more digits follow.
  return std::string_view(".,-:").find(c) != std::string_view::npos && end + 1 < s.size() &&
         IsDigit(s[end + 1]);
}

// The span covers the code as written, with its separator, for measuring distances; the value
// holds the digits alone.
struct Candidate {
  Span span;
  std::string value;
};

// Digit runs of 4 to 8, and 3+3 or 4+4 digits split by one space or hyphen ("123 456").
std::vector<Candidate> FindDigitRuns(std::string_view s) {
  std::vector<Candidate> out;
  auto run_end = [&](std::size_t at) {
    while (at < s.size() && IsDigit(s[at])) {
      ++at;
    }
    return at;
  };
  for (std::size_t i = 0; i < s.size();) {
    if (!IsDigit(s[i])) {
      ++i;
      continue;
    }
    std::size_t end = run_end(i);
    std::size_t len = end - i;
    // Skips the whole run, so no part of a price such as "$123456" is taken for a code.
    if (i > 0 && GluedBefore(s[i - 1])) {
      i = end;
      continue;
    }
    if ((len == 3 || len == 4) && end + 1 < s.size() && (s[end] == ' ' || s[end] == '-') &&
        IsDigit(s[end + 1])) {
      std::size_t end2 = run_end(end + 1);
      // Both halves must have the same length: "123-456" gives "123456". "123 4567" fails here,
      // and the scan then finds 4567 as a run of its own.
      if (end2 - (end + 1) == len && !GluedAfter(s, end2)) {
        out.push_back(
            {{i, end2}, std::string(s.substr(i, len)) + std::string(s.substr(end + 1, len))});
        i = end2;
        continue;
      }
    }
    // The length is that of the whole run, so a run of nine digits yields nothing rather than its
    // first eight.
    if (len >= 4 && len <= 8 && !GluedAfter(s, end)) {
      out.push_back({{i, end}, std::string(s.substr(i, len))});
    }
    i = end;
  }
  return out;
}

// Takes the best score over all keywords, not a sum, and then subtracts for odd shapes. In "Your
// code: 123456" the word ends at 9 and the code begins at 11, a distance of 2, which gives 95.
int CodePercent(const Candidate& c, const std::vector<Span>& keywords) {
  int best = 0;
  for (const Span& k : keywords) {
    if (k.end <= c.span.begin && c.span.begin - k.end <= kNearBefore) {
      best = std::max(
          best, c.span.begin - k.end <= kRightBefore ? kCodeRightAfterWord : kCodeNearAfterWord);
    } else if (c.span.end <= k.begin && k.begin - c.span.end <= kNearAfter) {
      best = std::max(best, kCodeBeforeWord);
    }
  }
  // Returns before the deductions, so a run with no keyword near it scores 0 and not less.
  if (best == 0) {
    return 0;
  }
  // Measures the joined value: "123 456" counts as six digits and loses nothing, while "4921"
  // drops from 95 to 90.
  if (c.value.size() != 6) {
    best += kCodeUnusualLength;
  }
  if (c.value.size() == 4 && (c.value.starts_with("19") || c.value.starts_with("20"))) {
    best += kCodeLooksLikeYear;
  }
  return best;
}

// Keeps one entry per value. A repeat can raise the percent, but the entry keeps its place and
// type. Weak candidates, including those scored 0, are dropped here, so the scanners pass on
// everything they find.
void AddMatch(std::vector<std::pair<int, api::VerificationMatch>>& matches, std::string_view type,
              std::string value, int percent) {
  if (percent < kMinPercent) {
    return;
  }
  for (auto& [p, m] : matches) {
    if (m.Value == value) {
      if (percent > p) {
        p = percent;
        m.Confidence = percent / 100.0;
      }
      return;
    }
  }
  // The whole percent stays beside the match because the sort in ScanMessage compares it instead
  // of the floating-point confidence.
  matches.push_back(
      {percent, api::VerificationMatch{std::string(type), std::move(value), percent / 100.0}});
}

// Codes in one text; URLs are blanked first so that "?code=123456" stays a link's business.
void ScanCodes(std::string text, std::vector<std::pair<int, api::VerificationMatch>>& matches) {
  // The spans are computed once, before any blanking. Overwriting keeps the text's length, so a
  // URL between a word and a code still counts towards their distance.
  for (const Span& u : FindURLs(text)) {
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(u.begin),
              text.begin() + static_cast<std::ptrdiff_t>(u.end), ' ');
  }
  std::vector<Span> keywords = FindKeywords(text);
  // Without a keyword every digit run would score 0, so the search for runs is skipped.
  if (keywords.empty()) {
    return;
  }
  for (Candidate& c : FindDigitRuns(text)) {
    int percent = CodePercent(c, keywords);
    AddMatch(matches, kTypeCode, std::move(c.value), percent);
  }
}

void ScanLinks(std::string_view text,
               std::vector<std::pair<int, api::VerificationMatch>>& matches) {
  for (const Span& u : FindURLs(text)) {
    std::string url = DecodeAmp(text.substr(u.begin, u.end - u.begin));
    // Scored before the move, which may leave url empty.
    int percent = LinkPercent(url);
    AddMatch(matches, kTypeLink, std::move(url), percent);
  }
}

std::string NormaliseSpaces(std::string s) {
  // A no-break space (U+00A0) reads as a space; two bytes for two, so nothing shifts.
  for (std::size_t at = s.find("\xC2\xA0"); at != std::string::npos; at = s.find("\xC2\xA0", at)) {
    s[at] = ' ';
    s[at + 1] = ' ';
  }
  return s;
}

}  // namespace

// --- Pattern -----------------------------------------------------------------------------------

Result<Pattern> Pattern::Compile(std::string_view source) {
  if (source.size() > kMaxPatternLength) {
    return Fail("pattern is longer than " + std::to_string(kMaxPatternLength) + " characters");
  }
  int code = 0;
  PCRE2_SIZE offset = 0;
  // MATCH_INVALID_UTF lets a pattern run over mail text with broken UTF-8 instead of failing.
  // NEVER_BACKSLASH_C rejects \C, which could split a character into bytes.
  pcre2_code* compiled = pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
      PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C, &code, &offset, nullptr);
  if (compiled == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(code, buf, sizeof buf);
    return Fail(std::string(reinterpret_cast<const char*>(buf)) + " at offset " +
                std::to_string(offset));
  }
  // Copies of a Pattern share the compiled code, and the last one frees it.
  return Pattern(std::shared_ptr<pcre2_real_code_8>(compiled, pcre2_code_free));
}

// Returns one value per match: the first group if it took part, otherwise the whole match. For
// "code=(\d+)" on "code=77" the offsets are 0, 7, 5, 7, and the value is "77".
Result<std::vector<std::string>> Pattern::Values(std::string_view text) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_.get(), nullptr), pcre2_match_data_free);
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> ctx(
      pcre2_match_context_create(nullptr), pcre2_match_context_free);
  if (!data || !ctx) {
    return Fail("out of memory");
  }
  pcre2_set_match_limit(ctx.get(), kMatchLimit);
  pcre2_set_heap_limit(ctx.get(), kHeapLimitKiB);
  std::uint32_t groups = 0;
  pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &groups);

  std::vector<std::string> out;
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  // start may equal the size, so a pattern that matches the empty end gets its try.
  for (std::size_t start = 0; start <= text.size();) {
    int rc = pcre2_match(code_.get(), subject, text.size(), start, 0, data.get(), ctx.get());
    if (rc == PCRE2_ERROR_NOMATCH) {
      break;
    }
    // Reaching a limit fails the whole call, and values found so far are discarded with it.
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_DEPTHLIMIT) {
      return Fail("pattern needs too many steps on this inbox; simplify it");
    }
    if (rc < 0) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(rc, buf, sizeof buf);
      return Fail("pattern failed: " + std::string(reinterpret_cast<const char*>(buf)));
    }
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    // Group 1 can exist and yet be unset, as in "a(b)?" on "a"; its offsets must not be used then.
    std::size_t g = groups >= 1 && ov[2] != PCRE2_UNSET ? 1 : 0;
    // Empty values are left out, but the search still moves on below.
    if (ov[2 * g + 1] > ov[2 * g]) {
      out.emplace_back(text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    }
    // Goes on from the end of the whole match, not of the group, so text matched behind the group
    // is not searched again.
    std::size_t end = ov[1];
    if (end <= start) {
      // An empty match: step over one character (several bytes in UTF-8) and go on.
      if (start >= text.size()) {
        break;
      }
      // Without this step the same empty match would come back for ever.
      end = start + static_cast<std::size_t>(text::DecodeAt(text, start).len);
    }
    start = end;
  }
  return out;
}

// --- Scanning ----------------------------------------------------------------------------------

std::string HtmlToText(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    char c = html[i];
    if (c == '<') {
      std::string_view close;
      // Comments, scripts and styles are dropped with their contents; for other tags the text in
      // between stays.
      if (html.compare(i, 4, "<!--") == 0) {
        close = "-->";
      } else if (StartsWithFold(html, i, "<script")) {
        close = "</script>";
      } else if (StartsWithFold(html, i, "<style")) {
        close = "</style>";
      } else {
        close = ">";
      }
      std::string lower_close(close);
      // The lower-cased copy begins at i, so its result counts from there and i is added back
      // below; the plain search for '>' already counts from the start of html.
      std::size_t end =
          close == ">" ? html.find('>', i) : text::AsciiLower(html.substr(i)).find(lower_close);
      // An unclosed tag or comment drops the rest of the document.
      if (end == std::string_view::npos) {
        break;
      }
      i = (close == ">" ? end : i + end) + close.size();
      // The blank keeps "code<br>123456" from running together. It also turns "123<b>456" into
      // "123 456", which FindDigitRuns reads as one code.
      out += ' ';
    } else if (c == '&') {
      std::size_t used = DecodeEntity(html, i, out);
      if (used == 0) {
        out += c;
        used = 1;
      }
      i += used;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::vector<api::VerificationMatch> ScanMessage(const api::MessageFull& message) {
  std::vector<std::pair<int, api::VerificationMatch>> matches;
  const std::string& text = message.BodyText.value_or("");
  const std::string& html = message.BodyHTML.value_or("");
  // A text body and an HTML body usually say the same; the HTML is read only without text.
  std::string prose =
      message.Subject.value_or("") + "\n" + (text.empty() ? HtmlToText(html) : text);
  // Subject and body are one text, so a keyword at the end of the subject counts for a code at the
  // start of the body. Spaces are normalised first because a no-break space is made of high bytes,
  // which would glue to the digits.
  ScanCodes(NormaliseSpaces(std::move(prose)), matches);
  // Links are taken from both bodies, unlike codes; a link in both gives one match.
  ScanLinks(text, matches);
  ScanLinks(html, matches);  // href="..." values, &amp; decoded
  // Stable, so equal percents keep the order of discovery: a four-digit code at 90 stays ahead of
  // a link at 90.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<api::VerificationMatch> out;
  for (auto& [p, m] : matches) {
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<api::VerificationMatch>> ScanMessage(const api::MessageFull& message,
                                                        const Pattern& pattern) {
  std::vector<api::VerificationMatch> out;
  // The pattern sees each part by itself and the HTML with its tags, so no match can span two
  // parts.
  for (const std::optional<std::string>* part :
       {&message.Subject, &message.BodyText, &message.BodyHTML}) {
    if (!part->has_value()) {
      continue;
    }
    auto values = pattern.Values(**part);
    if (!values) {
      return std::unexpected(values.error());
    }
    for (std::string& v : *values) {
      bool seen = std::any_of(out.begin(), out.end(),
                              [&](const api::VerificationMatch& m) { return m.Value == v; });
      // Once the list is full, further values are passed over, but the remaining parts are still
      // matched and can still fail.
      if (!seen && out.size() < kMaxCustomMatches) {
        out.push_back({std::string(kTypeCustom), std::move(v), 1.0});
      }
    }
  }
  return out;
}

// The order of the list decides: the first message with any match wins, even if a later one would
// score higher. A null pattern selects the built-in scoring.
Result<api::VerificationResult> FindVerification(const std::vector<api::MessageFull>& newest_first,
                                                 const Pattern* pattern) {
  api::VerificationResult result;
  // With no match in any message the caller gets an empty list rather than an absent one.
  result.RawMatches.emplace();
  for (const api::MessageFull& message : newest_first) {
    std::vector<api::VerificationMatch> matches;
    if (pattern != nullptr) {
      auto found = ScanMessage(message, *pattern);
      if (!found) {
        // One failed match ends the whole search, even if later messages might have matched.
        return std::unexpected(found.error());
      }
      matches = std::move(*found);
    } else {
      matches = ScanMessage(message);
    }
    if (matches.empty()) {
      continue;
    }
    result.Found = true;
    result.Type = matches.front().Type;
    result.Value = matches.front().Value;
    result.Confidence = matches.front().Confidence;
    result.Source = api::VerifySource{message.ID, message.From, message.Subject};
    // Moved last, since the lines above still read its first entry, which is the best one.
    result.RawMatches = std::move(matches);
    break;
  }
  return result;
}

}  // namespace keld::sandbox
