/*
 * Holds the server side of an SMTP conversation as a state machine without a socket: received
 * bytes go into Feed, and the replies to send come back as a string. Feed cuts the input into
 * lines and hands each to Command, which picks a handler by verb, or after DATA to TextLine, until
 * a lone "." calls EndOfData. The handlers move state_ from connected to greeted, mail and data,
 * then back to greeted, and fill one shared mail_. Hooks decide whether a recipient exists and
 * whether the finished mail is stored. The caller sends Greeting itself.
 */
#include "sandbox/smtp/session.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace keld::sandbox::smtp {
namespace {

// Replies whose text never changes; every one ends in CRLF.
constexpr std::string_view kLineTooLong = "500 5.5.2 Line too long\r\n";
constexpr std::string_view kUnknownCommand = "500 5.5.1 Command unrecognized\r\n";
// For verbs the table in Command knows but has no handler for; kUnknownCommand is for the rest.
constexpr std::string_view kNotImplemented = "502 5.5.1 Command not implemented\r\n";
constexpr std::string_view kNoArguments = "501 5.5.4 No arguments allowed\r\n";
constexpr std::string_view kHelloFirst = "503 5.5.1 Send EHLO or HELO first\r\n";
constexpr std::string_view kMailFirst = "503 5.5.1 Send MAIL first\r\n";
constexpr std::string_view kOk = "250 2.0.0 OK\r\n";

// Written out for ASCII so that no locale plays a part and the bytes of UTF-8 addresses pass
// unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Upper(x) == Upper(y); });
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool HasNonAscii(std::string_view s) {
  // The cast matters where char is signed: there a byte from 0x80 up is negative and would never
  // compare as large.
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// "FROM:<path> params" or "TO:<path> params": the address inside the brackets (a source route
// dropped) and the parameters after it. Clients that leave out the brackets or put a space after
// the colon are common enough to accept.
struct Path {
  std::string address;
  // A view into the line being handled, valid only until Feed erases pending_; the address is a
  // copy and may be kept.
  std::string_view params;
};

// Gives nullopt on bad syntax. "<>" is good syntax and yields an empty address, which MailFrom
// takes as the null sender and RcptTo refuses.
std::optional<Path> ParsePath(std::string_view arg, std::string_view keyword) {
  if (!IStartsWith(arg, keyword)) return std::nullopt;
  arg = TrimSpaces(arg.substr(keyword.size()));
  std::string_view address;
  std::string_view rest;
  if (!arg.empty() && arg.front() == '<') {
    bool quoted = false;
    std::size_t end = 1;
    // Looks for the ">" that closes the path, passing over any inside quotes, so <"a>b"@app.test>
    // is read whole.
    for (; end < arg.size(); ++end) {
      if (arg[end] == '\\' && quoted) {
        // The escaped character is skipped, so \" does not end the quoted part. This can push end
        // past the size, hence the >= below.
        ++end;
      } else if (arg[end] == '"') {
        quoted = !quoted;
      } else if (arg[end] == '>' && !quoted) {
        break;
      }
    }
    if (end >= arg.size()) return std::nullopt;
    address = arg.substr(1, end - 1);
    rest = arg.substr(end + 1);
    if (!rest.empty() && rest.front() != ' ') return std::nullopt;
  } else {
    std::size_t space = arg.find(' ');
    address = arg.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view{} : arg.substr(space);
    if (address.empty()) return std::nullopt;
  }
  if (!address.empty() && address.front() == '@') {  // "@relay1,@relay2:user@host"
    std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    address.remove_prefix(colon + 1);
  }
  if (HasControl(address)) return std::nullopt;
  if (!address.empty()) {
    // The last "@" is the separator, since a quoted local part may hold one of its own.
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) {
      // Without a domain, only the postmaster of this host may be named (a recipient).
      if (!IEquals(address, "postmaster")) return std::nullopt;
    } else if (address.find(' ') != std::string_view::npos && address.front() != '"') {
      return std::nullopt;
    }
  }
  return Path{std::string(address), TrimSpaces(rest)};
}

// "SIZE=1234" read as a number; nullopt for anything else, overflow included.
std::optional<std::size_t> ParseSize(std::string_view value) {
  std::size_t n = 0;
  if (value.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars stops at the first character that is no digit without an error, so "12k" is caught
  // only by the check on end.
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string FoldDomain(std::string_view address) {
  std::string out(address);
  std::size_t at = out.rfind('@');
  if (at == std::string::npos) return out;
  std::transform(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(),
                 out.begin() + static_cast<std::ptrdiff_t>(at), Lower);
  return out;
}

Session::Session(std::string host, Hooks hooks, Limits limits)
    : host_(std::move(host)), hooks_(std::move(hooks)), limits_(limits) {}

std::string Session::Greeting() const { return "220 " + host_ + " ESMTP keld-sandbox\r\n"; }

// Ends the session from outside, for instance on idling or shutdown. Unfinished mail is dropped
// undelivered, and Feed answers nothing from then on.
std::string Session::Abort(std::string_view why) {
  state_ = State::closed;
  pending_.clear();
  ResetTransaction();
  return "421 4.4.2 " + host_ + " " + std::string(why) + ", closing connection\r\n";
}

// Input may be cut anywhere: complete lines are handled now, and the unfinished rest waits in
// pending_ for the next call. Replies to pipelined commands are joined in the order of the
// commands.
std::string Session::Feed(std::string_view bytes) {
  std::string out;
  if (Closed()) return out;
  pending_.append(bytes);
  std::size_t pos = 0;
  while (!Closed()) {
    std::size_t nl = pending_.find('\n', pos);
    if (nl == std::string::npos) break;
    // The view points into pending_, so no handler may change that buffer. Handled lines are
    // erased together after the loop.
    std::string_view line(pending_.data() + pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a bare LF ends a line too
    if (state_ == State::data) {
      // With mid_line_ set, this line is the tail of one already flushed in part, so a "." here is
      // text and not the end of the mail.
      if (!mid_line_ && line == ".") {
        out += EndOfData();
      } else {
        TextLine(line, true);
      }
      continue;
    }
    // overlong_ means the start of this line was already thrown away. The 2 counts the CRLF: with
    // a limit of 512, 510 characters pass and 511 do not.
    if (overlong_ || line.size() + 2 > limits_.command_line) {
      overlong_ = false;
      out += kLineTooLong;
      continue;
    }
    out += Command(line);
  }
  pending_.erase(0, pos);
  if (Closed()) {
    // Whatever a client pipelined after QUIT is dropped unanswered.
    pending_.clear();
    return out;
  }
  // A line still without its end keeps at most a limit's worth of bytes: a command line past
  // it is skipped up to its end, a text line past it goes into the message as it comes (it
  // can no longer be the final "."). A trailing CR stays, it may start the CRLF.
  if (state_ == State::data) {
    if (pending_.size() >= limits_.text_line) {
      std::size_t n = pending_.back() == '\r' ? pending_.size() - 1 : pending_.size();
      TextLine(std::string_view(pending_).substr(0, n), false);
      pending_.erase(0, n);
    }
  } else if (pending_.size() >= limits_.command_line) {
    // No reply yet: the 500 goes out when the line's end arrives, so a long line gets one reply
    // however many chunks it comes in.
    overlong_ = true;
    pending_.clear();
  }
  return out;
}

std::string Session::Command(std::string_view line) {
  std::size_t space = line.find(' ');
  std::string_view verb = line.substr(0, space);
  std::string_view arg =
      space == std::string_view::npos ? std::string_view{} : TrimSpaces(line.substr(space + 1));

  struct Verb {
    std::string_view name;
    // Null marks a verb that is recognized but answered with 502.
    std::string (Session::*run)(std::string_view arg);
  };
  static const Verb kVerbs[] = {
      {"EHLO", &Session::Ehlo},
      {"HELO", &Session::Helo},
      {"MAIL", &Session::MailFrom},
      {"RCPT", &Session::RcptTo},
      {"DATA", &Session::Data},
      {"RSET", &Session::Rset},
      {"NOOP", &Session::Noop},
      {"QUIT", &Session::Quit},
      {"VRFY", &Session::Vrfy},
      // Known to SMTP but not offered here: no relaying, no listing, no AUTH, no TLS.
      {"EXPN", nullptr},
      {"HELP", nullptr},
      {"TURN", nullptr},
      {"ETRN", nullptr},
      {"BDAT", nullptr},
      {"AUTH", nullptr},
      {"STARTTLS", nullptr},
      {"SEND", nullptr},
      {"SOML", nullptr},
      {"SAML", nullptr},
  };
  for (const Verb& v : kVerbs) {
    if (IEquals(verb, v.name)) {
      return v.run ? (this->*v.run)(arg) : std::string(kNotImplemented);
    }
  }
  return std::string(kUnknownCommand);
}

std::string Session::Ehlo(std::string_view arg) {
  if (arg.empty() || HasControl(arg)) return "501 5.5.4 EHLO needs a domain or address\r\n";
  // EHLO may come again at any time outside DATA and then drops an open transaction, as RSET does.
  ResetTransaction();
  state_ = State::greeted;
  // "250-" marks a line with more to follow and "250 " the last one, so a new extension belongs
  // before the last line.
  return "250-" + host_ + "\r\n" +
         "250-PIPELINING\r\n"
         "250-8BITMIME\r\n"
         "250-SMTPUTF8\r\n"
         "250-SIZE " +
         std::to_string(limits_.message_octets) +
         "\r\n"
         "250 ENHANCEDSTATUSCODES\r\n";
}

std::string Session::Helo(std::string_view arg) {
  if (arg.empty() || HasControl(arg)) return "501 5.5.4 HELO needs a domain\r\n";
  ResetTransaction();
  state_ = State::greeted;
  return "250 " + host_ + "\r\n";
}

// Nothing is stored until every parameter has passed, so a refused MAIL leaves the session as it
// was and the client can try again.
std::string Session::MailFrom(std::string_view arg) {
  if (state_ == State::connected) return std::string(kHelloFirst);
  if (state_ == State::mail) return "503 5.5.1 Sender already given\r\n";
  std::optional<Path> path = ParsePath(arg, "FROM:");
  // ParsePath lets a bare "postmaster" through for recipients; as a sender it is refused.
  if (!path || IEquals(path->address, "postmaster")) {
    return "501 5.1.7 Bad sender address syntax\r\n";
  }
  bool utf8 = false;
  std::string_view params = path->params;
  while (!params.empty()) {
    std::size_t space = params.find(' ');
    std::string_view param = params.substr(0, space);
    params =
        space == std::string_view::npos ? std::string_view{} : TrimSpaces(params.substr(space));
    std::size_t eq = param.find('=');
    std::string_view key = param.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : param.substr(eq + 1);
    if (IEquals(key, "SIZE") && eq != std::string_view::npos) {
      std::optional<std::size_t> size = ParseSize(value);
      if (!size) return "501 5.5.4 Bad SIZE value\r\n";
      // Refuses early on the client's own figure. Append still counts the real bytes, as SIZE may
      // be missing or too low.
      if (*size > limits_.message_octets) {
        return "552 5.3.4 Message size exceeds fixed limit of " +
               std::to_string(limits_.message_octets) + " octets\r\n";
      }
    } else if (IEquals(key, "BODY") && (IEquals(value, "7BIT") || IEquals(value, "8BITMIME"))) {
      // Both are stored as they come.
    } else if (IEquals(param, "SMTPUTF8")) {
      utf8 = true;
    } else {
      return "555 5.5.4 Unsupported MAIL parameter\r\n";
    }
  }
  // Checked after the loop because SMTPUTF8 may stand anywhere among the parameters.
  if (!utf8 && HasNonAscii(path->address)) {
    return "553 5.6.7 A non-ASCII address needs SMTPUTF8\r\n";
  }
  // Must come before the assignments below, since it clears both utf8_ and mail_.
  ResetTransaction();
  utf8_ = utf8;
  mail_.reverse_path = std::move(path->address);
  state_ = State::mail;
  return "250 2.1.0 Sender OK\r\n";
}

std::string Session::RcptTo(std::string_view arg) {
  if (state_ == State::connected) return std::string(kHelloFirst);
  if (state_ != State::mail) return std::string(kMailFirst);
  std::optional<Path> path = ParsePath(arg, "TO:");
  if (!path || path->address.empty()) return "501 5.1.3 Bad recipient address syntax\r\n";
  if (!path->params.empty()) return "555 5.5.4 Unsupported RCPT parameter\r\n";
  if (!utf8_ && HasNonAscii(path->address)) {
    return "553 5.6.7 A non-ASCII address needs SMTPUTF8\r\n";
  }
  std::string address = FoldDomain(path->address);
  std::vector<std::string>& rcpts = mail_.recipients;
  if (std::find(rcpts.begin(), rcpts.end(), address) != rcpts.end()) {
    return "250 2.1.5 Recipient OK\r\n";  // named twice, delivered once
  }
  // Comes after the duplicate check, so repeating an accepted address succeeds even with the list
  // full. Recipients taken so far stay.
  if (rcpts.size() >= limits_.recipients) return "452 4.5.3 Too many recipients\r\n";
  switch (hooks_.check_recipient(address)) {
    case Mailbox::live:
      rcpts.push_back(std::move(address));
      return "250 2.1.5 Recipient OK\r\n";
    case Mailbox::expired:
      return "550 5.1.1 Mailbox expired\r\n";
    case Mailbox::unknown:
      break;
  }
  return "550 5.1.1 No such mailbox\r\n";
}

std::string Session::Data(std::string_view arg) {
  if (!arg.empty()) return std::string(kNoArguments);
  if (state_ == State::connected) return std::string(kHelloFirst);
  if (state_ != State::mail) return std::string(kMailFirst);
  // Only accepted recipients are in the list, so DATA also fails here when every RCPT was refused.
  if (mail_.recipients.empty()) return "503 5.5.1 Send RCPT first\r\n";
  state_ = State::data;
  return "354 Start mail input; end with <CRLF>.<CRLF>\r\n";
}

std::string Session::Rset(std::string_view arg) {
  if (!arg.empty()) return std::string(kNoArguments);
  ResetTransaction();
  // Before EHLO or HELO the state stays connected, so RSET cannot stand in for the hello.
  if (state_ == State::mail) state_ = State::greeted;
  return std::string(kOk);
}

std::string Session::Noop(std::string_view /*arg*/) { return std::string(kOk); }

std::string Session::Quit(std::string_view arg) {
  if (!arg.empty()) return std::string(kNoArguments);
  ResetTransaction();
  state_ = State::closed;
  return "221 2.0.0 " + host_ + " closing connection\r\n";
}

std::string Session::Vrfy(std::string_view arg) {
  if (arg.empty()) return "501 5.5.4 VRFY needs an argument\r\n";
  // Gives the same answer for every name and does not ask the hooks, so it does not tell whether a
  // mailbox exists.
  return "252 2.5.0 Cannot VRFY user, but will accept message and attempt delivery\r\n";
}

// Adds one text line, or a piece of one when complete is false. Octets are counted as sent, before
// a leading dot is taken off: "..x" counts 3 and is stored as ".x".
void Session::TextLine(std::string_view line, bool complete) {
  line_octets_ += line.size();
  // Only at the true start of a line; a dot that opens a later piece is text and stays.
  if (!mid_line_ && !line.empty() && line.front() == '.') line.remove_prefix(1);  // dot-stuffing
  // A part flushed before its end is already too long for any line ending to follow it.
  if (!complete || line_octets_ + 2 > limits_.text_line) line_too_long_ = true;
  Append(line);
  if (complete) {
    // Each line is stored with CRLF, even one that arrived with a bare LF.
    Append("\r\n");
    mid_line_ = false;
    line_octets_ = 0;
  } else {
    mid_line_ = true;
  }
}

void Session::Append(std::string_view bytes) {
  if (too_big_) return;
  if (mail_.data.size() + bytes.size() > limits_.message_octets) {
    too_big_ = true;
    // Swapping with an empty string frees the memory, which clear() would normally keep. Later
    // text is then ignored while Feed still looks for the final ".".
    std::string().swap(mail_.data);
    return;
  }
  mail_.data.append(bytes);
}

std::string Session::EndOfData() {
  std::string reply;
  // Size is tested first because the data is already gone by then. The deliver hook sees only a
  // mail that broke neither limit.
  if (too_big_) {
    reply = "552 5.3.4 Message size exceeds fixed limit of " +
            std::to_string(limits_.message_octets) + " octets\r\n";
  } else if (line_too_long_) {
    reply = "554 5.6.0 Message refused: a line is longer than " +
            std::to_string(limits_.text_line - 2) + " octets\r\n";
  } else if (hooks_.deliver(mail_) == Outcome::stored) {
    reply = "250 2.0.0 Message accepted for delivery\r\n";
  } else {
    reply = "451 4.3.0 Message not stored; try again later\r\n";
  }
  // Only after deliver, which reads mail_. Whatever the outcome, the client may start the next
  // mail without a new hello.
  ResetTransaction();
  state_ = State::greeted;
  return reply;
}

// Clears what belongs to one mail. It leaves state_ to the caller, and pending_ and overlong_
// alone, as they describe input not yet handled.
void Session::ResetTransaction() {
  mail_ = Mail{};
  mid_line_ = false;
  line_too_long_ = false;
  too_big_ = false;
  utf8_ = false;
  line_octets_ = 0;
}

}  // namespace keld::sandbox::smtp
