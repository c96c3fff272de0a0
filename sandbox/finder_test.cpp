/*
 * Runs whole mails through the finder and compares the results with expected values, for the
 * built-in rules, for callers' patterns and for the HTML-to-text step. Two tables hold the bulk of
 * the cases, and a loop walks each one, tagging failures with the row's name. Messages come from
 * one helper, so the sender stays constant while ids, subjects and bodies vary. The smaller tests
 * pin order, duplicates, the choice among messages, and failures. ASSERT macros guard values that
 * later lines dereference, and a failed one ends the rest of its test.
 */
#include "sandbox/finder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keld::sandbox {
namespace {

using ::testing::HasSubstr;

// Sets a fixed sender, which the built-in test expects back in Source. Absent and empty parts stay
// distinct: std::nullopt leaves a body unset, while "" is a body without text. Leaving out the
// last argument means no HTML body.
api::MessageFull Mail(std::string id, std::optional<std::string> subject,
                      std::optional<std::string> text, std::optional<std::string> html = {}) {
  api::MessageFull m;
  m.ID = std::move(id);
  m.From = "noreply@service.example";
  m.Subject = std::move(subject);
  m.BodyText = std::move(text);
  m.BodyHTML = std::move(html);
  return m;
}

// Where found is false, type and value are not compared; the test then demands that those fields
// are unset in the result.
struct FinderCase {
  const char* name;
  api::MessageFull mail;
  bool found;
  const char* type;
  // The value as reported, not as written in the mail: 284-913 is expected as 284913, and a URL
  // loses the full stop that ends its sentence.
  const char* value;
  double confidence;  // checked when above 0
};

// Mails as services send them; each row says what the built-in finder must take from it.
const FinderCase kCases[] = {
    {"plain code after the words",
     Mail("m", "Your Acme verification code",
          "Hi,\n\nYour verification code is 482913.\n\nIt expires in 10 minutes."),
     true, "code", "482913", 0.95},
    {"code first, words after (subject only)",
     Mail("m", "193847 is your Instagram code", std::nullopt), true, "code", "193847", 0.8},
    {"code split by a hyphen", Mail("m", "Slack confirmation code: 284-913", "Enter it in Slack."),
     true, "code", "284913", 0.95},
    {"code split by a space", Mail("m", "Sign in", "Your login code: 4821 9930"), true, "code",
     "48219930", 0.9},
    {"four-digit PIN", Mail("m", "Your PIN", "PIN: 7391"), true, "code", "7391", 0.9},
    {"OTP in a sentence", Mail("m", "Login", "Use OTP 552310 to sign in. Do not share it."), true,
     "code", "552310", 0.95},
    {"code a little further from the words",
     Mail("m", "Verify",
          "Please enter the following verification code in the app or the website: 615243"),
     true, "code", "615243", 0.85},
    {"code only in HTML, across tags and entities",
     Mail("m", "Your one-time passcode", std::nullopt,
          "<html><style>p{color:red}</style><body><p>Your one-time&nbsp;passcode:</p>"
          "<p style=\"font-size:24px\"><b>904177</b></p><p>&copy; 2025 Acme</p></body></html>"),
     true, "code", "904177", 0.95},
    {"HTML-only code in one cell",
     Mail("m", "Confirm your account", std::nullopt,
          "<table><tr><td>Confirmation code:</td><td><strong>335577</strong></td></tr></table>"),
     true, "code", "335577", 0},
    {"verification link in the path",
     Mail("m", "Verify your email",
          "Welcome! Verify your email address:\nhttps://app.example.com/verify-email/eyJhbGciOi"
          "\n\nThanks."),
     true, "link", "https://app.example.com/verify-email/eyJhbGciOi", 0.9},
    {"magic link with trailing punctuation",
     Mail("m", "Sign in to Notes",
          "Click https://notes.example/auth/magic?t=abc123. It works once."),
     true, "link", "https://notes.example/auth/magic?t=abc123", 0.9},
    {"token only in the query",
     Mail("m", "Welcome", "Finish here: https://example.com/welcome?token=Zx81"), true, "link",
     "https://example.com/welcome?token=Zx81", 0.75},
    {"link from an HTML href, &amp; decoded",
     Mail("m", "Please confirm", std::nullopt,
          "<p><a href=\"https://git.example/account/confirm?token=8f14&amp;utm_source=mail\">"
          "Confirm email address</a></p>"),
     true, "link", "https://git.example/account/confirm?token=8f14&utm_source=mail", 0.9},
    {"both: the code wins, both reported",
     Mail("m", "Activate your account",
          "Your activation code is 771204, or open "
          "https://shop.example/activate/9f8e7d to activate at once."),
     true, "code", "771204", 0.95},
    {"neither: order, price, date, phone, address",
     Mail("m", "Your order #884213 has shipped",
          "Order #884213 ($1,299.00) ships on 2025-03-04. Questions? Call +1 555-0123-4567.\n"
          "Ship to: 12 Oak Street, Springfield, IL, ZIP code 62704.\n"
          "Track it: https://shop.example/orders/884213"),
     false, "", "", 0},
    {"neither: a year near the word code",
     Mail("m", "Discount", "Use the promo code SPRING before March 31, 2025 at checkout."), false,
     "", "", 0},
    {"neither: unsubscribe links carry tokens too",
     Mail("m", "Weekly digest",
          "Top stories this week.\nUnsubscribe: https://news.example/unsubscribe?token=ab12cd"),
     false, "", "", 0},
    {"neither: a code inside a URL is the URL's",
     Mail("m", "Hello", "See https://example.com/login?code=123456 for details."), false, "", "",
     0},
    {"neither: digits without any verification word",
     Mail("m", "Meeting", "Room 4411 at 10:30, dial-in 123456789."), false, "", "", 0},
};

// Each row becomes an inbox of one message, so a found value must name that message as its source.
// The rows with found false matter as much as the others: order number 884213 has six digits, and
// 62704 directly follows the word code, yet neither may be reported.
TEST(FindVerification, BuiltInFinderOnRealLookingMails) {
  for (const FinderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = FindVerification({c.mail}, nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Found, c.found);
    // Checked before the branch because both paths read the list: finding nothing gives an empty
    // list, not an absent one.
    ASSERT_TRUE(r->RawMatches.has_value());
    if (!c.found) {
      EXPECT_FALSE(r->Type.has_value());
      EXPECT_FALSE(r->Value.has_value());
      EXPECT_FALSE(r->Source.has_value());
      EXPECT_EQ(r->Confidence, 0);
      // The streamed text is evaluated only when the expectation fails, which means the list has
      // an element, so front() is not called on an empty list.
      EXPECT_TRUE(r->RawMatches->empty()) << r->RawMatches->front().Value;
      continue;
    }
    EXPECT_EQ(r->Type, c.type);
    EXPECT_EQ(r->Value, c.value);
    // A row with 0 leaves the exact score open, and only the range check below applies to it:
    // above 0 and at most 1.
    if (c.confidence > 0) {
      EXPECT_DOUBLE_EQ(r->Confidence, c.confidence);
    }
    EXPECT_GT(r->Confidence, 0);
    EXPECT_LE(r->Confidence, 1);
    ASSERT_TRUE(r->Source.has_value());
    EXPECT_EQ(r->Source->MessageID, "m");
    EXPECT_EQ(r->Source->From, "noreply@service.example");
    EXPECT_EQ(r->Source->Subject, c.mail.Subject);
    ASSERT_FALSE(r->RawMatches->empty());
    // The summary fields and the list must agree on which match is best.
    EXPECT_EQ(r->RawMatches->front().Value, c.value);
  }
}

// The table test looks only at the first raw match, so this one calls ScanMessage directly to see
// the second. The losing link must stay in the list, with strictly lower confidence than the code.
TEST(FindVerification, BothKindsAreInTheRawMatchesBestFirst) {
  auto m = ScanMessage(Mail("m", "Activate your account",
                            "Your activation code is 771204, or open "
                            "https://shop.example/activate/9f8e7d to activate at once."));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Type, "code");
  EXPECT_EQ(m[1].Type, "link");
  EXPECT_EQ(m[1].Value, "https://shop.example/activate/9f8e7d");
  EXPECT_GT(m[0].Confidence, m[1].Confidence);
}

// Mails often carry the same content as text and as HTML. Here the link stands once in the plain
// text and once in an href, and without merging across the two bodies the list would hold it
// twice.
TEST(FindVerification, SameValueInTextAndHTMLIsReportedOnce) {
  auto m = ScanMessage(Mail("m", "Confirm", "Confirm: https://x.example/confirm/1",
                            "<a href=\"https://x.example/confirm/1\">Confirm</a>"));
  ASSERT_EQ(m.size(), 1u);
}

// The newest mail contains the word verify but neither a code nor a link, so the search must move
// on to the middle one and stop there. The oldest has the same wording as the middle one, and its
// 111111 must not be added to the list.
TEST(FindVerification, NewestMessageWithAMatchWins) {
  std::vector<api::MessageFull> newest_first = {
      Mail("newest", "Newsletter", "Nothing to verify here."),
      Mail("middle", "Your code", "Your code is 222222."),
      Mail("oldest", "Your code", "Your code is 111111."),
  };
  auto r = FindVerification(newest_first, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Value, "222222");
  EXPECT_EQ(r->Source->MessageID, "middle");
  ASSERT_EQ(r->RawMatches->size(), 1u);  // only the source message's matches
}

// An inbox without messages succeeds with the same shape of result as one where nothing matched.
TEST(FindVerification, EmptyInboxFindsNothing) {
  auto r = FindVerification({}, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->Found);
  ASSERT_TRUE(r->RawMatches.has_value());
  EXPECT_TRUE(r->RawMatches->empty());
}

// A row holds a whole inbox so that it can also test the choice among messages. source is the
// expected message id and raw the full list of values in order. When found is false, value and
// source are not read, but raw is still compared.
struct PatternCase {
  const char* name;
  const char* pattern;
  std::vector<api::MessageFull> newest_first;
  bool found;
  const char* value;
  const char* source;
  std::vector<std::string> raw;
};

TEST(FindVerification, CustomPatternTakesTheFirstCaptureGroup) {
  // ABC-123 stands in both subject and body but is expected once, ahead of XYZ-999. The pattern x*
  // matches the empty string again and again, so the search has to move forward by itself, and by
  // whole characters, since é and ö take two bytes each in UTF-8. The data-code pattern needs the
  // re delimiter because it contains a parenthesis followed by a quote, which would end a plain
  // raw string.
  const PatternCase cases[] = {
      {"the help's example",
       R"(code:\s*(\d{6}))",
       {Mail("m1", "Hi", "Your login code:   654321 (valid 5 min)")},
       true,
       "654321",
       "m1",
       {"654321"}},
      {"no group: the whole match",
       R"([A-Z]{3}-\d{3})",
       {Mail("m1", "Ticket ABC-123 opened", "We will answer ABC-123 and XYZ-999 soon.")},
       true,
       "ABC-123",
       "m1",
       {"ABC-123", "XYZ-999"}},
      {"the pattern replaces the built-in finder",
       R"(ref=(\w+))",
       {Mail("m1", "Your code", "Your code is 482913. ref=QX7")},
       true,
       "QX7",
       "m1",
       {"QX7"}},
      {"newest message with a match",
       R"(token ([a-z0-9]+))",
       {Mail("new", "x", "nothing to see"), Mail("old", "x", "your token ab12")},
       true,
       "ab12",
       "old",
       {"ab12"}},
      {"matches in the HTML body",
       R"re(data-code="(\d+)")re",
       {Mail("m1", "x", std::nullopt, "<span data-code=\"8812\">8812</span>")},
       true,
       "8812",
       "m1",
       {"8812"}},
      {"an optional group that took no part: the whole match",
       R"(PIN(?: is (\d+))?)",
       {Mail("m1", "Your PIN", "")},
       true,
       "PIN",
       "m1",
       {"PIN"}},
      {"nothing matches",
       R"(code:\s*(\d{6}))",
       {Mail("m1", "Hello", "No code today.")},
       false,
       "",
       "",
       {}},
      {"empty matches are skipped, not looped on",
       "x*",
       {Mail("m1", "héllo wörld", "ünïcode")},
       false,
       "",
       "",
       {}},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Pattern::Compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << p.error().text();
    // A non-null pointer switches the built-in finder off: for the mail holding both 482913 and
    // ref=QX7, only QX7 may come back.
    auto r = FindVerification(c.newest_first, &*p);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->Found, c.found);
    // Comparing whole lists catches a missing, extra or misplaced value at once, and also covers
    // the rows that must find nothing.
    std::vector<std::string> raw;
    for (const api::VerificationMatch& m : *r->RawMatches) {
      raw.push_back(m.Value);
      EXPECT_EQ(m.Type, "custom");
      EXPECT_EQ(m.Confidence, 1);
    }
    EXPECT_EQ(raw, c.raw);
    if (c.found) {
      EXPECT_EQ(r->Type, "custom");
      EXPECT_EQ(r->Value, c.value);
      EXPECT_EQ(r->Confidence, 1);
      EXPECT_EQ(r->Source->MessageID, c.source);
    }
  }
}

// The first pattern is 12 characters long, so offset 12 is its end, where the closing parenthesis
// was still awaited. The next two have a reversed range and a minimum above the maximum. The last
// is one character over the limit.
TEST(Pattern, BadPatternsFailWithWhereAndWhy) {
  auto p = Pattern::Compile("code: (\\d{6}");
  ASSERT_FALSE(p.has_value());
  EXPECT_THAT(p.error().text(), HasSubstr("missing closing parenthesis"));
  EXPECT_THAT(p.error().text(), HasSubstr("at offset 12"));
  EXPECT_FALSE(Pattern::Compile("[z-a]").has_value());
  EXPECT_FALSE(Pattern::Compile("a{2,1}").has_value());
  auto long_pattern = Pattern::Compile(std::string(kMaxPatternLength + 1, 'a'));
  ASSERT_FALSE(long_pattern.has_value());
  EXPECT_THAT(long_pattern.error().text(), HasSubstr("longer than 1000"));
}

// Each "word" can be split among rounds of the group in 8 ways, so forty of them give 8 to the
// 40th power combinations. The subject x matches the pattern by itself, yet the call must still
// report the failure in the body.
TEST(Pattern, RunawayBacktrackingFailsInsteadOfHanging) {
  auto p = Pattern::Compile(R"(^(\w+\s?)*$)");
  ASSERT_TRUE(p.has_value());
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "word ";
  }
  // The pattern cannot match this character, so no split reaches the end and the matcher keeps
  // backtracking. Without it the text would match at once.
  text += "!";
  auto r = FindVerification({Mail("m", "x", text)}, &*p);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("too many steps"));
}

// Dropped markup leaves spaces, so words on either side do not run together: three stand where the
// closing tag, the script and the comment were. The tag inside the script's string must not leak
// out. Hexadecimal 41 is A and decimal 66 is B, while an unknown entity stays as written.
TEST(HtmlToText, DropsMarkupKeepsText) {
  EXPECT_EQ(
      HtmlToText("<p>a&amp;b</p><script>var x = '<p>';</script><!-- c -->d&#x41;&#66;&bogus;"),
      " a&b   dAB&bogus;");
}

}  // namespace
}  // namespace keld::sandbox
