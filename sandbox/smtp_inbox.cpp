#include "sandbox/smtp_inbox.h"

#include <string>

#include "sandbox/smtp/mime.h"
#include "text/strings.h"

namespace keld::sandbox {

smtp::Hooks InboxHooks(Service& service) {
  return smtp::Hooks{
      .check_recipient =
          [&service](std::string_view address) {
            // The sandbox's addresses are lower case and a delivery over HTTP matches the whole
            // address without regard to case: RCPT must accept the same addresses.
            const std::string wanted = text::AsciiLower(address);
            for (const api::Identity& id : service.List()) {
              if (id.Email == wanted) {
                return id.Expired ? smtp::Mailbox::expired : smtp::Mailbox::live;
              }
            }
            return smtp::Mailbox::unknown;
          },
      .deliver =
          [&service](const smtp::Mail& mail) {
            smtp::Decoded decoded = smtp::DecodeMime(mail.data);
            if (decoded.from.empty()) decoded.from = mail.reverse_path;  // no From header
            // A copy that fails (the identity expired since RCPT, its inbox is full) fails the
            // message: the client sends it again, and a repeated copy loses nothing.
            smtp::Outcome outcome = smtp::Outcome::stored;
            for (const std::string& rcpt : mail.recipients) {
              if (!service.Deliver(smtp::ToDelivery(decoded, rcpt))) {
                outcome = smtp::Outcome::failed;
              }
            }
            return outcome;
          },
  };
}

}  // namespace keld::sandbox
