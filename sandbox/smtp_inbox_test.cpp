/*
 * Runs whole SMTP conversations against a real Service joined to a Session by InboxHooks, then
 * reads the stored messages back through the Service. This covers the path from the wire through
 * MIME decoding to the inbox, and how expired identities and full inboxes turn into reply codes.
 * Time comes from a fake clock that the tests advance themselves.
 */
#include "sandbox/smtp_inbox.h"

#include <gtest/gtest.h>

#include <string>

namespace keld::sandbox {
namespace {

using namespace std::chrono_literals;

const Time kStart{std::chrono::seconds(1740830400)};

// A verification mail as sign-up pages send it: HTML only, quoted-printable.
const std::string kSignUp =
    "From: =?UTF-8?Q?App_T=C3=A9am?= <noreply@app.test>\r\n"
    "Subject: Your code\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "<p style=3D\"x\">Your verification code is <b>482913</b>.</p>=\r\n"
    "<p>Thanks</p>\r\n"
    "..\r\n";

// The constructor passes clock_ and random_ to service_, so both must stay declared above it:
// members are built in that order and destroyed in reverse.
class SmtpInboxTest : public ::testing::Test {
 protected:
  SmtpInboxTest() : service_(Base(), clock_, random_) {}

  static Config Base() {
    Config c;
    c.api_key = "ksb_test_key_0123456789";
    // Small enough that the third message to one identity finds the inbox full.
    c.plan.max_messages = 2;
    return c;
  }

  api::Identity Create(std::int64_t ttl_minutes) {
    api::CreateParams p;
    p.TTLMinutes = ttl_minutes;
    auto made = service_.Create(p);
    // On failure the test is marked failed but goes on with an empty Identity; error() is
    // evaluated only in that case.
    EXPECT_TRUE(made.has_value()) << made.error().text();
    return made.value_or(api::Identity{});
  }

  // Final reply codes of one session given `input` in one write.
  std::string Converse(const std::string& input) {
    // A new session for each call, so input has to begin with its own greeting, while the Service
    // keeps its messages between calls.
    smtp::Session session("sandbox.test", InboxHooks(service_));
    std::string replies = session.Feed(input);
    std::string codes;
    for (std::size_t pos = 0; pos < replies.size();) {
      std::size_t end = replies.find("\r\n", pos);
      // Keeps the last line of each reply. Reading pos + 3 relies on lines of at least four
      // characters, each ended by CRLF.
      if (replies[pos + 3] == ' ') codes += (codes.empty() ? "" : " ") + replies.substr(pos, 3);
      pos = end + 2;
    }
    return codes;
  }

  static std::string Upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  FakeClock clock_{kStart};
  SeededRandom random_{42};
  Service service_;
};

TEST_F(SmtpInboxTest, EachLiveRecipientGetsTheDecodedMail) {
  api::Identity a = Create(120);
  api::Identity b = Create(120);
  api::Identity old = Create(1);
  // Past the one-minute lifetime of old, well within the 120 minutes of the other two.
  clock_.Advance(2min);
  // Case does not matter in any part of the address, as for a delivery over HTTP.
  EXPECT_EQ(
      Converse("EHLO app\r\nMAIL FROM:<bounces@app.test>\r\nRCPT TO:<" + Upper(a.Email) +
               ">\r\nRCPT TO:<" + b.Email + ">\r\nRCPT TO:<" + old.Email + ">\r\nRCPT TO:<nobody@" +
               a.Email.substr(a.Email.find('@') + 1) + ">\r\nDATA\r\n" + kSignUp + ".\r\nQUIT\r\n"),
      "250 250 250 250 550 550 354 250 221");
  for (const api::Identity& id : {a, b}) {
    SCOPED_TRACE(id.Email);
    auto messages = service_.Messages(id.ID);
    ASSERT_TRUE(messages.has_value());
    ASSERT_EQ(messages->size(), 1u);
    const api::Message& m = messages->front();
    EXPECT_EQ(m.From, "noreply@app.test");
    // The literal is split because "a" is a hex digit and would be read as part of the \xA9
    // escape.
    EXPECT_EQ(m.FromName,
              "App T\xC3\xA9"
              "am");
    EXPECT_EQ(m.Subject, "Your code");
    auto full = service_.GetMessage(id.ID, m.ID);
    ASSERT_TRUE(full.has_value());
    EXPECT_FALSE(full->BodyText.has_value());
    // Two decodings show here: the session turns the ".." line into ".", and quoted-printable
    // turns =3D into "=" and joins the lines at the trailing "=".
    EXPECT_EQ(full->BodyHTML,
              "<p style=\"x\">Your verification code is <b>482913</b>.</p><p>Thanks</p>\r\n.\r\n");
    // The finder reads the text of the HTML: the code comes out as `verify` shows it.
    auto found = service_.Verify(id.ID, 0ms, "");
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_TRUE(found->Found);
    EXPECT_EQ(found->Value, "482913");
  }
}

TEST_F(SmtpInboxTest, SenderFallsBackToTheEnvelopeAndAFullInboxFailsTheMessage) {
  api::Identity a = Create(60);
  std::string one = "EHLO app\r\nMAIL FROM:<bounce@app.test>\r\nRCPT TO:<" + a.Email +
                    ">\r\nDATA\r\nSubject: no sender\r\n\r\nhello\r\n.\r\n";
  // There is no From header, so the stored sender must come from MAIL FROM.
  EXPECT_EQ(Converse(one), "250 250 250 354 250");
  auto messages = service_.Messages(a.ID);
  ASSERT_TRUE(messages.has_value());
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ(messages->front().From, "bounce@app.test");
  EXPECT_EQ(Converse(one), "250 250 250 354 250");
  // The plan's limit of two messages is reached: the client is told to try again later.
  EXPECT_EQ(Converse(one), "250 250 250 354 451");
  // RCPT was still accepted the third time, since it checks only the address and its expiry; the
  // full inbox shows at delivery, and nothing was added.
  EXPECT_EQ(service_.Messages(a.ID)->size(), 2u);
}

}  // namespace
}  // namespace keld::sandbox
