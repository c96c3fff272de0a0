/*
 * Feeds whole raw mails to DecodeMime and compares what comes out with expected fields, then
 * checks ToDelivery on a mail filled in by hand. Well-formed mails sit in one table with shared
 * headers, broken ones in another where mostly the validity of the UTF-8 is checked. No state
 * passes from one case to the next.
 */
#include "sandbox/smtp/mime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf8.h"

namespace keld::sandbox::smtp {
namespace {

// Headers every case shares; a case adds its own and its body.
const std::string kHead =
    "From: \"Ada Lovelace\" <ada@example.com>\r\n"
    "To: agent@sandbox.test\r\n"
    "Date: Tue, 15 Dec 2026 11:20:00 +0100\r\n"
    "Message-ID: <abc.123@example.com>\r\n"
    "MIME-Version: 1.0\r\n";

// Each case goes through the same checks, so sender, date and message ID are tested against every
// body structure and a case states only what differs.
TEST(DecodeMime, RealLookingMails) {
  struct Case {
    std::string name;
    std::string raw;
    std::string subject;
    std::string text;  // "-" when there is no plain part
    std::string html;  // "-" when there is no HTML part
    std::vector<Attachment> attachments = {};
  };
  // Text inside a multipart is expected without a final CRLF, since the line break before a
  // boundary belongs to the boundary. Attachment sizes are decoded ones: the 12 base64 characters
  // of the PNG, one of them padding, give 8 octets. In the broken Shift_JIS case 82 B1 and 82 CD
  // convert, while FF and the cut-off 82 at the end each become one U+FFFD.
  const Case cases[] = {
      {"plain text",
       kHead + "Subject: Welcome\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
               "Hello,\r\nyour code is 123456.\r\n",
       "Welcome", "Hello,\r\nyour code is 123456.\r\n", "-"},
      {"no MIME headers at all: plain ASCII", kHead + "Subject: bare\r\n\r\nJust text.\r\n", "bare",
       "Just text.\r\n", "-"},
      {"HTML only, quoted-printable",
       kHead + "Subject: Confirm\r\nContent-Type: text/html; charset=utf-8\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
               "<a href=3D\"https://app.test/confirm?t=3Dabc\">Confirm</a> =\r\n"
               "<b>482913</b> =E2=80=94 done\r\n",
       "Confirm", "-",
       "<a href=\"https://app.test/confirm?t=abc\">Confirm</a> <b>482913</b> \xE2\x80\x94 "
       "done\r\n"},
      {"alternative: both bodies",
       kHead + "Subject: Alt\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
               "preamble\r\n--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nplain\r\n"
               "--b1\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<p>html</p>\r\n--b1--\r\n",
       "Alt", "plain", "<p>html</p>"},
      {"related inside alternative inside mixed, an inline image and an attachment",
       kHead + "Subject: Deep\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
               "--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
               "--a\r\nContent-Type: text/plain\r\n\r\nthe text\r\n"
               "--a\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
               "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<img src=\"cid:logo\">\r\n"
               "--r\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\n"
               "Content-Disposition: inline; filename=logo.png\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n"
               "--a--\r\n"
               "--m\r\nContent-Type: application/pdf; name=\"invoice.pdf\"\r\n"
               "Content-Disposition: attachment; filename=\"invoice.pdf\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n"
               "--m\r\nContent-Type: text/plain\r\n"
               "Content-Disposition: attachment; filename=notes.txt\r\n\r\nnot the body\r\n"
               "--m--\r\n",
       "Deep",
       "the text",
       "<img src=\"cid:logo\">",
       {{"logo.png", "image/png", 8},
        {"invoice.pdf", "application/pdf", 8},
        {"notes.txt", "text/plain", 12}}},
      {"base64 text",
       kHead + "Subject: b64\r\nContent-Type: text/plain; charset=UTF-8\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nSWhyIENvZGUgbGF1dGV0IDQ4MjkxMy4NCg==\r\n",
       "b64", "Ihr Code lautet 482913.\r\n", "-"},
      {"ISO-8859-1 body and a Q-encoded subject",
       kHead + "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n"
               "Content-Type: text/plain; charset=ISO-8859-1\r\n"
               "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xFC\xDF"
               "e\r\n",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n",
       "-"},
      {"Shift_JIS body and a B-encoded UTF-8 subject",
       kHead +
           "Subject: =?UTF-8?B?5pel5pys6Kqe44Gu5Lu25ZCN?=\r\n"
           "Content-Type: text/plain; charset=Shift_JIS\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\r\n",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D",
       "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\r\n", "-"},
      {"bytes Shift_JIS cannot read become U+FFFD, the rest converted",
       kHead + "Subject: sjis\r\nContent-Type: text/plain; charset=shift_jis\r\n\r\n"
               "\x82\xB1\xFF\x82\xCD\x82",
       "sjis", "\xE3\x81\x93\xEF\xBF\xBD\xE3\x81\xAF\xEF\xBF\xBD", "-"},
      {"bytes that are not UTF-8 become U+FFFD",
       kHead + "Subject: bad\r\nContent-Type: text/plain; charset=utf-8\r\n\r\na\xFF"
               "b\r\n",
       "bad",
       "a\xEF\xBF\xBD"
       "b\r\n",
       "-"},
      {"neither text nor HTML: empty bodies, the part listed",
       kHead +
           "Subject: pic\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "iVBORw0KGgo=\r\n",
       "pic",
       "-",
       "-",
       {{"", "image/png", 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = DecodeMime(c.raw);
    EXPECT_EQ(d.from, "ada@example.com");
    EXPECT_EQ(d.from_name, "Ada Lovelace");
    EXPECT_EQ(d.message_id, "abc.123@example.com");
    // GLib's ISO 8601 format leaves out the minutes of an offset of whole hours, so +0100 is
    // expected as +01.
    EXPECT_EQ(d.date, "2026-12-15T11:20:00+01");
    EXPECT_EQ(d.subject, c.subject);
    // The flag decides, not an empty string, so a body that exists but is empty does not pass for
    // a missing one.
    EXPECT_EQ(d.has_text ? d.text : "-", c.text);
    EXPECT_EQ(d.has_html ? d.html : "-", c.html);
    // Order counts. Walk goes depth first, so logo.png inside the nested related part comes before
    // invoice.pdf, and notes.txt is listed although its type is text/plain, because its
    // disposition makes it an attachment.
    EXPECT_EQ(d.attachments, c.attachments);
  }
}

// In a Q-encoded word an underscore stands for a space and =C3=B6 for the two UTF-8 bytes of one
// letter, so the name comes out as two words.
TEST(DecodeMime, EncodedWordsInTheSenderName) {
  Decoded d = DecodeMime(
      "From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@example.com>\r\nSubject: x\r\n\r\nbody\r\n");
  EXPECT_EQ(d.from, "joerg@example.com");
  EXPECT_EQ(d.from_name, "J\xC3\xB6rg M\xC3\xBCller");
  // The mail has neither a Date nor a Message-ID header, and both fields must then be empty
  // strings.
  EXPECT_EQ(d.date, "");
  EXPECT_EQ(d.message_id, "");
}

// Broken MIME must neither crash nor invent content; whatever is read is valid UTF-8.
TEST(DecodeMime, BrokenMailDoesNotCrash) {
  // The entry with the unknown charset is read again by its index after the loop, so a case put in
  // before it means changing that index.
  const std::string cases[] = {
      "",
      "\r\n\r\n",
      "no header line at all",
      "Subject: x\r\nContent-Type: multipart/mixed\r\n\r\n--no boundary declared\r\n",
      "Subject: x\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\nContent-Type: "
      "text/plain"
      "\r\n\r\nnever closed",
      "Subject: x\r\nContent-Type: text/plain; charset=no-such-charset\r\n\r\nab\xFF\r\n",
      "Subject: x\r\nContent-Transfer-Encoding: base64\r\n\r\n@@@not base64!!!\r\n",
      "Subject: =?UTF-8?B?broken\r\nFrom: <<<>>>\r\nDate: yesterday\r\n\r\nx",
      std::string("Subject: nul\0inside\r\n\r\nbody\0more\r\n", 32),
      "Content-Type: multipart/mixed; boundary=q\r\n\r\n" + std::string(200, '-') + "q\r\n",
  };
  for (const std::string& raw : cases) {
    SCOPED_TRACE(raw);
    Decoded d = DecodeMime(raw);
    // A pointer list avoids copying the strings. These fields take header or body text straight
    // from the mail, so stray bytes could reach them.
    for (const std::string* s : {&d.from, &d.from_name, &d.subject, &d.text, &d.html}) {
      EXPECT_TRUE(text::IsValidUTF8(*s)) << *s;
    }
  }
  // A part with an unknown charset is still read, its stray bytes made valid.
  Decoded d = DecodeMime(cases[5]);
  // With no converter for the charset, ToUTF8 returns nullopt and TextOf falls back to the raw
  // bytes: "ab" stays and FF becomes EF BF BD.
  EXPECT_EQ(d.text, "ab\xEF\xBF\xBD\r\n");
}

// A mail with HTML only and no sender name must leave Text and FromName unset, not set to an empty
// string. ToDelivery goes by has_text and has_html for the bodies and by emptiness for the name.
TEST(ToDelivery, CarriesTheBodiesThatExist) {
  Decoded d;
  d.from = "a@b.c";
  d.subject = "s";
  d.has_html = true;
  d.html = "<p>x</p>";
  sandbox::Delivery got = ToDelivery(d, "agent@sandbox.test");
  EXPECT_EQ(got.To, "agent@sandbox.test");
  EXPECT_EQ(got.From, "a@b.c");
  EXPECT_FALSE(got.FromName.has_value());
  EXPECT_EQ(got.Subject, "s");
  EXPECT_FALSE(got.Text.has_value());
  // HTML is compared as an optional, so this fails for an unset value as well as for a wrong one.
  EXPECT_EQ(got.HTML, "<p>x</p>");
}

}  // namespace
}  // namespace keld::sandbox::smtp
