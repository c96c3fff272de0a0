// The receiving side of one SMTP connection as a pure state machine: bytes in, replies out.
// Owns the command grammar, the transaction state and the line, size and recipient limits.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace keld::sandbox::smtp {

/// What the sandbox says about one recipient address.
enum class Mailbox { live, unknown, expired };

/// What became of a completed message handed over for delivery.
enum class Outcome { stored, failed };

/// One completed transaction: the envelope and the message exactly as received, dot-stuffing
/// undone and every line ending written as CRLF.
struct Mail {
  std::string reverse_path;             // empty for the null sender "<>"
  std::vector<std::string> recipients;  // accepted ones only, domains in lower case, no repeats
  std::string data;
};

/// What the session asks of the sandbox behind it.
struct Hooks {
  std::function<Mailbox(std::string_view address)> check_recipient;
  std::function<Outcome(const Mail& mail)> deliver;
};

struct Limits {
  std::size_t message_octets = 1048576;  // also announced as SIZE
  std::size_t recipients = 100;
  std::size_t command_line = 512;  // with its CRLF
  std::size_t text_line = 1000;    // with its CRLF
};

/// Lower-cases the domain of `address` (the part after its last "@"); the local part is the
/// mailbox's own business and stays as sent.
std::string FoldDomain(std::string_view address);

class Session {
 public:
  Session(std::string host, Hooks hooks, Limits limits = {});

  /// The 220 line the server sends first.
  std::string Greeting() const;
  /// Consumes bytes as they came off the wire, in any chunking; returns the replies to every
  /// complete line among them (several when the client pipelines). Input after QUIT is ignored.
  std::string Feed(std::string_view bytes);
  /// The 421 line for a session closed by the server (idle too long, shutting down); the
  /// session is closed afterwards.
  std::string Abort(std::string_view why);
  /// True after QUIT or Abort: the caller sends what it has and closes the connection.
  bool Closed() const { return state_ == State::closed; }

 private:
  enum class State { connected, greeted, mail, data, closed };

  std::string Command(std::string_view line);
  // One per verb, all alike so that one table lists them.
  std::string Ehlo(std::string_view arg);
  std::string Helo(std::string_view arg);
  std::string MailFrom(std::string_view arg);
  std::string RcptTo(std::string_view arg);
  std::string Data(std::string_view arg);
  std::string Rset(std::string_view arg);
  std::string Noop(std::string_view arg);
  std::string Quit(std::string_view arg);
  std::string Vrfy(std::string_view arg);
  std::string EndOfData();
  void TextLine(std::string_view line, bool complete);
  void Append(std::string_view bytes);
  void ResetTransaction();

  std::string host_;
  Hooks hooks_;
  Limits limits_;
  State state_ = State::connected;

  std::string pending_;          // bytes of a line not yet ended
  bool overlong_ = false;        // the current command line is past its limit and being skipped
  bool mid_line_ = false;        // part of the current text line is already in the message
  std::size_t line_octets_ = 0;  // of the current text line, as sent
  bool line_too_long_ = false;   // some text line of this message was over the limit
  bool too_big_ = false;         // the message passed the size limit; its bytes are dropped
  bool utf8_ = false;            // MAIL FROM carried SMTPUTF8
  Mail mail_;
};

}  // namespace keld::sandbox::smtp
