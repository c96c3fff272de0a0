// The sandbox's SMTP session on arbitrary client bytes, cut into arbitrary reads.
// Properties: every reply is well-formed; cutting the stream changes no reply and no delivery;
// nothing delivered passes the size, recipient or line limits.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "sandbox/smtp/session.h"

namespace keld::fuzz {
namespace {

using sandbox::smtp::Limits;
using sandbox::smtp::Mail;
using sandbox::smtp::Mailbox;
using sandbox::smtp::Outcome;

// Small limits, so that short inputs reach them.
constexpr Limits kLimits{.message_octets = 2048, .recipients = 3};

// What one session answered and delivered, as plain strings, so that two runs compare with ==.
struct Run {
  std::string replies;
  std::string delivered;  // each delivery's envelope and data, joined
};

// The deliver hook keeps a reference to run, so run must outlive the session that holds these
// hooks.
sandbox::smtp::Hooks MakeHooks(Run& run) {
  return {
      .check_recipient =
          [](std::string_view address) {
            if (address.starts_with("x")) return Mailbox::expired;
            return address.ends_with("@s.test") ? Mailbox::live : Mailbox::unknown;
          },
      .deliver =
          [&run](const Mail& mail) {
            Check(mail.data.size() <= kLimits.message_octets, "a delivery fits the size limit");
            Check(!mail.recipients.empty() && mail.recipients.size() <= kLimits.recipients,
                  "a delivery has between one recipient and the limit");
            // Walks the data line by line. Empty data skips the loop and passes; a last line
            // without CRLF fails the check inside it.
            std::size_t pos = 0;
            while (pos < mail.data.size()) {
              std::size_t end = mail.data.find("\r\n", pos);
              Check(end != std::string::npos, "delivered data ends every line with CRLF",
                    mail.data);
              // The 2 counts the CRLF, so text_line is a limit on the line with its ending.
              // kLimits does not set it, so its default holds.
              Check(end - pos + 2 <= kLimits.text_line, "no delivered line is over the limit");
              pos = end + 2;
            }
            run.delivered += mail.reverse_path + "\n";
            for (const std::string& r : mail.recipients) run.delivered += r + "\n";
            run.delivered += mail.data + "\n--\n";
            return Outcome::stored;
          },
  };
}

// Splits at each CRLF and checks every line by itself, so a multi-line reply ("250-" lines, then
// "250 ") passes as several lines. No replies at all also pass.
void CheckReplies(std::string_view replies) {
  std::size_t pos = 0;
  while (pos < replies.size()) {
    std::size_t end = replies.find("\r\n", pos);
    Check(end != std::string_view::npos, "a reply ends with CRLF", replies);
    std::string_view line = replies.substr(pos, end - pos);
    Check(line.size() + 2 <= 512, "a reply line fits 512 octets", line);
    Check(line.size() >= 4 &&
              std::all_of(line.begin(), line.begin() + 3,
                          [](char c) { return c >= '0' && c <= '9'; }) &&
              (line[3] == ' ' || line[3] == '-'),
          "a reply line starts with a code", line);
    // The line stops before the first CRLF, so what this can still catch is a lone CR or LF.
    Check(line.find('\r') == std::string_view::npos && line.find('\n') == std::string_view::npos,
          "no line end inside a reply line", line);
    pos = end + 2;
  }
}

}  // namespace
}  // namespace keld::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using keld::fuzz::Check;
  using keld::sandbox::smtp::Session;
  FuzzedDataProvider in(data, size);
  std::vector<std::size_t> cuts;
  // At most 16 reads of 0 to 600 bytes each. The numbers are drawn before the stream, which takes
  // whatever bytes are left.
  for (int i = in.ConsumeIntegralInRange(0, 16); i > 0; --i) {
    cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 600));
  }
  std::string stream = in.ConsumeRemainingBytesAsString();

  keld::fuzz::Run whole;
  Session one("s.test", keld::fuzz::MakeHooks(whole), keld::fuzz::kLimits);
  whole.replies = one.Feed(stream);
  keld::fuzz::CheckReplies(whole.replies);

  keld::fuzz::Run pieces;
  Session cut("s.test", keld::fuzz::MakeHooks(pieces), keld::fuzz::kLimits);
  std::size_t pos = 0;
  for (std::size_t c : cuts) {
    // Clamped to what is left, so pos cannot pass the end. Once the stream is used up, the
    // remaining cuts feed empty reads, which must change nothing either.
    std::size_t n = std::min(c, stream.size() - pos);
    pieces.replies += cut.Feed(std::string_view(stream).substr(pos, n));
    pos += n;
  }
  // The rest after the last cut goes in as one read, so both sessions have seen the same bytes
  // before they are compared.
  pieces.replies += cut.Feed(std::string_view(stream).substr(pos));
  Check(whole.replies == pieces.replies, "cutting the stream into reads changes no reply",
        whole.replies + "--\n" + pieces.replies);
  Check(whole.delivered == pieces.delivered, "cutting the stream into reads changes no delivery");
  Check(one.Closed() == cut.Closed(), "cutting the stream into reads does not change closing");
  return 0;
}
