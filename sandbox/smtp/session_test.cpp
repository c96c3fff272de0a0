/*
 * Plays scripted SMTP clients against a Session and checks both the replies and what reaches
 * delivery. Input goes in through Feed; the session asks the fake Sandbox about recipients and
 * hands it finished messages through the hooks, and the Sandbox keeps a record. Codes reduces the
 * reply text to one comparable string, while ExpectWellFormed checks its framing. Two tables hold
 * whole conversations; the smaller tests pin exact reply text, the envelope, failed delivery,
 * Abort and FoldDomain. A conversation gets its own Sandbox and Session, the Sandbox built first
 * because the hooks point back into it.
 */
#include "sandbox/smtp/session.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace keld::sandbox::smtp {
namespace {

// A sandbox with one live and one expired identity that records what it is handed.
struct Sandbox {
  std::vector<Mail> delivered;
  // Addresses in the order they were asked about, repeats included, so a test can prove that a
  // lookup did not happen.
  std::vector<std::string> looked_up;
  Outcome outcome = Outcome::stored;

  // The lambdas capture this, so the Sandbox must stay where it is and outlive the session that
  // holds the hooks. They read outcome at the time of the call, not when the hooks are made.
  Hooks MakeHooks() {
    return Hooks{
        .check_recipient =
            [this](std::string_view address) {
              looked_up.emplace_back(address);
              if (address == "agent@sandbox.test" || address == "second@sandbox.test") {
                return Mailbox::live;
              }
              return address == "old@sandbox.test" ? Mailbox::expired : Mailbox::unknown;
            },
        .deliver =
            [this](const Mail& mail) {
              // A refused message leaves no record, so delivered counts stored messages, not calls
              // to the hook.
              if (outcome == Outcome::stored) delivered.push_back(mail);
              return outcome;
            },
    };
  }
};

// The final line of each reply as "code" or "code enhanced-code": what a client acts on.
std::string Codes(const std::string& replies) {
  // For example, the lines "250-a", "250 b" and "250 2.1.0 ok" come out as "250 / 250 2.1.0".
  std::string out;
  std::size_t pos = 0;
  while (pos < replies.size()) {
    std::size_t end = replies.find("\r\n", pos);
    // An unterminated tail still counts as a line; end + 2 then lies past the end and stops the
    // loop. ExpectWellFormed is the one that objects to the missing CRLF.
    if (end == std::string::npos) end = replies.size();
    std::string line = replies.substr(pos, end - pos);
    pos = end + 2;
    // A dash after the code marks a continuation line, so a multi-line EHLO reply counts once, by
    // its last line.
    if (line.size() > 3 && line[3] == '-') continue;
    std::string code = line.substr(0, 3);
    // Starts behind the code and its separator. If no further space follows, space is npos, and
    // npos - 4 is still so large that substr takes the rest of the line.
    std::size_t space = line.find(' ', 4);
    // The size check matters for a line of just three characters, where substr(4) would throw.
    std::string second = line.size() > 4 ? line.substr(4, space - 4) : "";
    // Tells an enhanced code from ordinary text by its shape: "2.1.0" passes, while
    // "ENHANCEDSTATUSCODES" and a host name such as "sandbox.test" fail at the second character.
    if (second.size() >= 5 && second[1] == '.' &&
        (second[0] == '2' || second[0] == '4' || second[0] == '5')) {
      code += " " + second;
    }
    out += (out.empty() ? "" : " / ") + code;
  }
  return out;
}

// Every reply line is "ddd" then a space or a dash, within the line limit, CRLF-terminated.
void ExpectWellFormed(const std::string& replies, const std::string& name) {
  std::size_t pos = 0;
  while (pos < replies.size()) {
    std::size_t end = replies.find("\r\n", pos);
    // Has to stop the helper, not just record a failure: npos + 2 wraps round to 1 and the loop
    // would scan the same text again without end. The ASSERT leaves only this helper, and the
    // calling test goes on.
    ASSERT_NE(end, std::string::npos) << name << ": reply without CRLF";
    std::string line = replies.substr(pos, end - pos);
    // The 2 is the CRLF that line no longer holds, so at most 510 characters may come before it.
    EXPECT_LE(line.size() + 2, 512u) << name;
    // Fatal because the checks below index up to line[3].
    ASSERT_GE(line.size(), 4u) << name << ": " << line;
    EXPECT_TRUE(isdigit(line[0]) && isdigit(line[1]) && isdigit(line[2])) << name << ": " << line;
    EXPECT_TRUE(line[3] == ' ' || line[3] == '-') << name << ": " << line;
    // The split is at the first CRLF pair, so a lone CR or LF could still sit inside the line;
    // these two checks catch it.
    EXPECT_EQ(line.find('\r'), std::string::npos) << name;
    EXPECT_EQ(line.find('\n'), std::string::npos) << name;
    pos = end + 2;
  }
}

// Must stay above kEnvelope, which is built from it: globals in one source file are initialized in
// order of definition.
const std::string kHello = "EHLO client.test\r\n";
// Brings a new session to the point where DATA is allowed. One case cuts kHello off the front to
// open a second transaction without greeting again.
const std::string kEnvelope =
    kHello + "MAIL FROM:<app@example.com>\r\nRCPT TO:<agent@sandbox.test>\r\n";
// One entry for each command in kEnvelope, so the two change together. The first has no enhanced
// code because the last EHLO line carries a keyword there.
const std::string kEnvelopeCodes = "250 / 250 2.1.0 / 250 2.1.5";

TEST(Session, ConversationsInEachState) {
  struct Case {
    std::string name;
    std::string input;                        // sent in one write, then again byte by byte
    std::string want;                         // Codes() of the replies
    // Left out, it demands that nothing is delivered, so the refusal cases check that as well.
    std::vector<std::string> delivered = {};  // the data of each delivered message
    bool closed = false;
  };
  // With its CRLF this makes 1001 octets, one over the default text_line of 1000; the
  // 998-character case lands exactly on the limit.
  const std::string long_line(999, 'x');
  // Several cases prove a state by the command that follows. A refused MAIL opens no transaction,
  // so the next MAIL gets its own verdict and not 503. After RSET the same non-ASCII recipient
  // gets 553 instead of 550, since the SMTPUTF8 permission went with the old transaction. The
  // limits are met exactly: "NOOP " plus 505 characters plus CRLF is 512 octets, and 506 makes
  // 513. A SIZE of 2000000 is a valid number over the limit (552), but one of 23 digits is refused
  // as bad syntax (501).
  const Case cases[] = {
      {"one message",
       kEnvelope + "DATA\r\nSubject: hi\r\n\r\nbody\r\n.\r\nQUIT\r\n",
       kEnvelopeCodes + " / 354 / 250 2.0.0 / 221 2.0.0",
       {"Subject: hi\r\n\r\nbody\r\n"},
       true},
      {"two messages in one session, HELO, lower-case verbs",
       "helo client\r\nmail from:<a@b.c>\r\nrcpt to:<agent@sandbox.test>\r\ndata\r\none\r\n.\r\n"
       "mail from:<a@b.c>\r\nrcpt to:<agent@sandbox.test>\r\ndata\r\ntwo\r\n.\r\n",
       "250 / 250 2.1.0 / 250 2.1.5 / 354 / 250 2.0.0 / 250 2.1.0 / 250 2.1.5 / 354 / 250 2.0.0",
       {"one\r\n", "two\r\n"}},
      {"bare LF line ends, stored as CRLF",
       "EHLO c\nMAIL FROM:<a@b.c>\nRCPT TO:<agent@sandbox.test>\nDATA\nA: b\n\nx\r\ny\n.\n",
       "250 / 250 2.1.0 / 250 2.1.5 / 354 / 250 2.0.0",
       {"A: b\r\n\r\nx\r\ny\r\n"}},
      {"dot-stuffing undone; only a lone dot ends the data",
       kEnvelope + "DATA\r\n..hidden\r\n..\r\n. \r\n.x\r\n\r\n.\r\n",
       kEnvelopeCodes + " / 354 / 250 2.0.0",
       {".hidden\r\n.\r\n \r\nx\r\n\r\n"}},
      {"an empty message",
       kEnvelope + "DATA\r\n.\r\n",
       kEnvelopeCodes + " / 354 / 250 2.0.0",
       {""}},
      {"a dot line inside a text line is data",
       kEnvelope + "DATA\r\na\r\n.b.\r\n.\r\n",
       kEnvelopeCodes + " / 354 / 250 2.0.0",
       {"a\r\nb.\r\n"}},
      {"commands before the greeting",
       "MAIL FROM:<a@b.c>\r\nRCPT TO:<agent@sandbox.test>\r\nDATA\r\nNOOP\r\nRSET\r\nVRFY x\r\n",
       "503 5.5.1 / 503 5.5.1 / 503 5.5.1 / 250 2.0.0 / 250 2.0.0 / 252 2.5.0"},
      {"RCPT and DATA before MAIL", kHello + "RCPT TO:<agent@sandbox.test>\r\nDATA\r\n",
       "250 / 503 5.5.1 / 503 5.5.1"},
      {"DATA without RCPT", kHello + "MAIL FROM:<a@b.c>\r\nDATA\r\n",
       "250 / 250 2.1.0 / 503 5.5.1"},
      {"DATA without an accepted RCPT",
       kHello + "MAIL FROM:<a@b.c>\r\nRCPT TO:<nobody@sandbox.test>\r\nDATA\r\n",
       "250 / 250 2.1.0 / 550 5.1.1 / 503 5.5.1"},
      {"unknown, expired and live recipients; only the live one receives",
       kHello +
           "MAIL FROM:<a@b.c>\r\nRCPT TO:<nobody@sandbox.test>\r\nRCPT TO:<old@sandbox.test>\r\n"
           "RCPT TO:<agent@sandbox.test>\r\nDATA\r\nx\r\n.\r\n",
       "250 / 250 2.1.0 / 550 5.1.1 / 550 5.1.1 / 250 2.1.5 / 354 / 250 2.0.0",
       {"x\r\n"}},
      {"the domain is matched in any case, the local part as sent",
       kHello +
           "MAIL FROM:<a@b.c>\r\nRCPT TO:<agent@SANDBOX.Test>\r\nRCPT TO:<Agent@sandbox.test>\r\n",
       "250 / 250 2.1.0 / 250 2.1.5 / 550 5.1.1"},
      {"RSET mid-transaction forgets the envelope",
       kEnvelope + "RSET\r\nDATA\r\nRCPT TO:<agent@sandbox.test>\r\nMAIL FROM:<a@b.c>\r\n",
       kEnvelopeCodes + " / 250 2.0.0 / 503 5.5.1 / 503 5.5.1 / 250 2.1.0"},
      {"EHLO mid-transaction forgets the envelope too", kEnvelope + "EHLO again\r\nDATA\r\n",
       kEnvelopeCodes + " / 250 / 503 5.5.1"},
      {"a second MAIL in a transaction", kEnvelope + "MAIL FROM:<x@y.z>\r\n",
       kEnvelopeCodes + " / 503 5.5.1"},
      {"sender forms: null, without brackets, space after the colon, source route",
       kHello + "MAIL FROM:<>\r\nRSET\r\nMAIL FROM:a@b.c\r\nRSET\r\nMAIL FROM: <a@b.c>\r\nRSET\r\n"
                "MAIL FROM:<@relay.test:a@b.c>\r\n",
       "250 / 250 2.1.0 / 250 2.0.0 / 250 2.1.0 / 250 2.0.0 / 250 2.1.0 / 250 2.0.0 / 250 2.1.0"},
      {"bad sender syntax",
       kHello +
           "MAIL FROM:<a@b.c\r\nMAIL TO:<a@b.c>\r\nMAIL FROM:<nodomain>\r\nMAIL FROM:<a@b.c>x\r\n"
           "MAIL\r\n",
       "250 / 501 5.1.7 / 501 5.1.7 / 501 5.1.7 / 501 5.1.7 / 501 5.1.7"},
      {"MAIL parameters",
       kHello + "MAIL FROM:<a@b.c> SIZE=2000000\r\nMAIL FROM:<a@b.c> SIZE=12x\r\n"
                "MAIL FROM:<a@b.c> BODY=BINARYMIME\r\nMAIL FROM:<a@b.c> AUTH=<>\r\n"
                "MAIL FROM:<a@b.c> SIZE=99999999999999999999999\r\n"
                "MAIL FROM:<a@b.c> SIZE=1000 BODY=8BITMIME SMTPUTF8\r\n",
       "250 / 552 5.3.4 / 501 5.5.4 / 555 5.5.4 / 555 5.5.4 / 501 5.5.4 / 250 2.1.0"},
      {"non-ASCII addresses need SMTPUTF8",
       kHello + "MAIL FROM:<j\xC3\xB6rg@b.c>\r\nMAIL FROM:<j\xC3\xB6rg@b.c> SMTPUTF8\r\n"
                "RCPT TO:<\xC3\xA5@sandbox.test>\r\nRSET\r\nMAIL FROM:<a@b.c>\r\n"
                "RCPT TO:<\xC3\xA5@sandbox.test>\r\n",
       "250 / 553 5.6.7 / 250 2.1.0 / 550 5.1.1 / 250 2.0.0 / 250 2.1.0 / 553 5.6.7"},
      {"bad recipient syntax and parameters",
       kHello + "MAIL FROM:<a@b.c>\r\nRCPT TO:<>\r\nRCPT TO:<agent@sandbox.test> NOTIFY=NEVER\r\n"
                "RCPT FROM:<agent@sandbox.test>\r\n",
       "250 / 250 2.1.0 / 501 5.1.3 / 555 5.5.4 / 501 5.1.3"},
      {"verbs that take no argument", kEnvelope + "DATA now\r\nRSET x\r\nQUIT x\r\n",
       kEnvelopeCodes + " / 501 5.5.4 / 501 5.5.4 / 501 5.5.4"},
      {"EHLO and HELO need a name", "EHLO\r\nHELO \r\n", "501 5.5.4 / 501 5.5.4"},
      {"VRFY, commands not offered, unknown commands",
       kHello + "VRFY agent\r\nVRFY\r\nEXPN list\r\nSTARTTLS\r\nAUTH PLAIN AGFAAGI=\r\nBDAT 10\r\n"
                "HELP\r\nFROB\r\n\r\n",
       "250 / 252 2.5.0 / 501 5.5.4 / 502 5.5.1 / 502 5.5.1 / 502 5.5.1 / 502 5.5.1 / 502 5.5.1 / "
       "500 5.5.1 / 500 5.5.1"},
      {"input after QUIT is ignored", kHello + "QUIT\r\nNOOP\r\n", "250 / 221 2.0.0", {}, true},
      {"a command line of 512 octets is read, 513 is not",
       "NOOP " + std::string(505, 'x') + "\r\nNOOP " + std::string(506, 'x') + "\r\nNOOP\r\n",
       "250 2.0.0 / 500 5.5.2 / 250 2.0.0"},
      {"a very long command line gets one reply",
       "MAIL FROM:<" + std::string(5000, 'a') + "@b.c>\r\nNOOP\n", "500 5.5.2 / 250 2.0.0"},
      {"a text line of 998 octets is accepted",
       kEnvelope + "DATA\r\n" + std::string(998, 'x') + "\r\n.\r\n",
       kEnvelopeCodes + " / 354 / 250 2.0.0",
       {std::string(998, 'x') + "\r\n"}},
      {"a text line of 999 octets refuses the message, the session goes on",
       kEnvelope + "DATA\r\n" + long_line + "\r\n.\r\nNOOP\r\n",
       kEnvelopeCodes + " / 354 / 554 5.6.0 / 250 2.0.0"},
      {"a very long text line, then a new transaction",
       kEnvelope + "DATA\r\n" + std::string(20000, '.') + "\r\n.\r\n" +
           kEnvelope.substr(kHello.size()) + "DATA\r\nok\r\n.\r\n",
       kEnvelopeCodes + " / 354 / 554 5.6.0 / 250 2.1.0 / 250 2.1.5 / 354 / 250 2.0.0",
       {"ok\r\n"}},
      {"a lone dot after a long line still ends the data",
       kEnvelope + "DATA\r\n" + std::string(3000, 'y') + "\n.\n",
       kEnvelopeCodes + " / 354 / 554 5.6.0"},
  };
  for (const Case& c : cases) {
    // The same result is required however the input is cut. Byte by byte, CRLF pairs, verbs and
    // the final lone dot are all split between calls.
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(c.name + (bytewise ? " (byte by byte)" : " (one write)"));
      Sandbox sandbox;
      // Declared after sandbox, so it is destroyed first and its hooks never point at a dead
      // object.
      Session session("sandbox.test", sandbox.MakeHooks());
      std::string replies;
      if (bytewise) {
        // The view covers a loop variable that is gone after this step, so the session has to keep
        // the bytes of an unfinished line itself.
        for (char ch : c.input) replies += session.Feed(std::string_view(&ch, 1));
      } else {
        replies = session.Feed(c.input);
      }
      EXPECT_EQ(Codes(replies), c.want);
      ExpectWellFormed(replies, c.name);
      std::vector<std::string> delivered;
      // Only the message text is compared here; EnvelopeReachesDelivery checks sender and
      // recipients.
      for (const Mail& m : sandbox.delivered) delivered.push_back(m.data);
      EXPECT_EQ(delivered, c.delivered);
      EXPECT_EQ(session.Closed(), c.closed);
    }
  }
}

// Compares the full text, since Codes would drop the continuation lines that list the extensions.
// The SIZE figure is the default message_octets, so changing that default changes this reply.
TEST(Session, GreetingAndEhloOfferWhatIsSupported) {
  Sandbox sandbox;
  Session session("mx.sandbox.test", sandbox.MakeHooks());
  EXPECT_EQ(session.Greeting(), "220 mx.sandbox.test ESMTP keld-sandbox\r\n");
  EXPECT_EQ(session.Feed("EHLO client.test\r\n"),
            "250-mx.sandbox.test\r\n"
            "250-PIPELINING\r\n"
            "250-8BITMIME\r\n"
            "250-SMTPUTF8\r\n"
            "250-SIZE 1048576\r\n"
            "250 ENHANCEDSTATUSCODES\r\n");
}

TEST(Session, EnvelopeReachesDelivery) {
  Sandbox sandbox;
  Session session("sandbox.test", sandbox.MakeHooks());
  // The first and third recipients differ only in the case of the domain. The repeat is still
  // answered 250 2.1.5, but adds neither a recipient nor a lookup.
  std::string replies = session.Feed(
      "EHLO c\r\nMAIL FROM:<App@Example.com>\r\nRCPT TO:<agent@Sandbox.TEST>\r\n"
      "RCPT TO:<second@sandbox.test>\r\nRCPT TO:<agent@sandbox.test>\r\nDATA\r\nx\r\n.\r\n");
  EXPECT_EQ(Codes(replies),
            "250 / 250 2.1.0 / 250 2.1.5 / 250 2.1.5 / 250 2.1.5 / 354 / 250 2.0.0");
  // Fatal because the checks below read element 0.
  ASSERT_EQ(sandbox.delivered.size(), 1u);
  EXPECT_EQ(sandbox.delivered[0].reverse_path,
            "App@Example.com");  // the sender is not ours to fold
  // One entry per mailbox: the sandbox stores one copy for each.
  EXPECT_EQ(sandbox.delivered[0].recipients,
            (std::vector<std::string>{"agent@sandbox.test", "second@sandbox.test"}));
  // A repeated recipient is not looked up again.
  EXPECT_EQ(sandbox.looked_up,
            (std::vector<std::string>{"agent@sandbox.test", "second@sandbox.test"}));
}

TEST(Session, LimitsOnRecipientsAndSize) {
  struct Case {
    std::string name;
    std::string input;
    std::string want;
    std::size_t delivered;
  };
  const Case cases[] = {
      {"a recipient past the limit is refused, the others receive",
       kHello +
           "MAIL FROM:<a@b.c>\r\nRCPT TO:<agent@sandbox.test>\r\nRCPT TO:<second@sandbox.test>\r\n"
           "RCPT TO:<third@sandbox.test>\r\nDATA\r\nx\r\n.\r\n",
       "250 / 250 2.1.0 / 250 2.1.5 / 250 2.1.5 / 452 4.5.3 / 354 / 250 2.0.0", 1},
      {"a message of exactly the limit is stored",
       kEnvelope + "DATA\r\n" + std::string(98, 'x') + "\r\n.\r\n",
       kEnvelopeCodes + " / 354 / 250 2.0.0", 1},
      {"a message over the limit is refused at its end, the session goes on",
       kEnvelope + "DATA\r\n" + std::string(60, 'x') + "\r\n" + std::string(60, 'x') +
           "\r\n.\r\nNOOP\r\n",
       kEnvelopeCodes + " / 354 / 552 5.3.4 / 250 2.0.0", 0},
      {"SIZE over the limit",
       kHello + "MAIL FROM:<a@b.c> SIZE=101\r\nMAIL FROM:<a@b.c> SIZE=100\r\n",
       "250 / 552 5.3.4 / 250 2.1.0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    // The limits not named keep their defaults, so the line limits play no part in these cases.
    Session session("sandbox.test", sandbox.MakeHooks(),
                    Limits{.message_octets = 100, .recipients = 2});
    std::string replies = session.Feed(c.input);
    EXPECT_EQ(Codes(replies), c.want);
    // Counts messages, not copies: one Mail carries both accepted recipients.
    EXPECT_EQ(sandbox.delivered.size(), c.delivered);
  }
}

TEST(Session, FailedDeliveryIsReportedAsTransient) {
  Sandbox sandbox;
  sandbox.outcome = Outcome::failed;
  Session session("sandbox.test", sandbox.MakeHooks());
  // The closing MAIL is accepted with 250, not 503, which shows that a failed delivery ends the
  // transaction too.
  EXPECT_EQ(Codes(session.Feed(kEnvelope + "DATA\r\nx\r\n.\r\nMAIL FROM:<a@b.c>\r\n")),
            kEnvelopeCodes + " / 354 / 451 4.3.0 / 250 2.1.0");
}

TEST(Session, AbortClosesWith421) {
  Sandbox sandbox;
  Session session("sandbox.test", sandbox.MakeHooks());
  // Stops in the middle of the message, with one text line taken and no lone dot yet.
  session.Feed(kEnvelope + "DATA\r\npartial\r\n");
  EXPECT_EQ(session.Abort("idle too long"),
            "421 4.4.2 sandbox.test idle too long, closing connection\r\n");
  EXPECT_TRUE(session.Closed());
  // The dot would have completed the message had the session still been reading; after Abort it
  // brings no reply and no delivery.
  EXPECT_EQ(session.Feed(".\r\nNOOP\r\n"), "");
  EXPECT_TRUE(sandbox.delivered.empty());
}

TEST(FoldDomain, LowersOnlyTheDomain) {
  EXPECT_EQ(FoldDomain("Agent@SandBox.TEST"), "Agent@sandbox.test");
  // The quoted local part holds an "@" of its own. Splitting at the first one would lower the B as
  // well.
  EXPECT_EQ(FoldDomain("\"A@B\"@EX.COM"), "\"A@B\"@ex.com");
  // Without an "@" there is no domain, so nothing is changed.
  EXPECT_EQ(FoldDomain("Postmaster"), "Postmaster");
}

}  // namespace
}  // namespace keld::sandbox::smtp
