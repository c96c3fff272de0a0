// Mail received over SMTP, put into the Service: which recipients are live mailboxes, and one
// decoded copy of each message delivered to every accepted recipient.
#pragma once

#include "sandbox/service.h"
#include "sandbox/smtp/session.h"

namespace keld::sandbox {

/// The hooks an SMTP session needs, answered by `service` (which outlives them). A recipient is
/// live when an identity has exactly that address and has not expired; a message is stored
/// only when every recipient's copy is (else the client is told to try again).
smtp::Hooks InboxHooks(Service& service);

}  // namespace keld::sandbox
