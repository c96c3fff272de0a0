// The records the benchmarks work on: lists of identities and messages shaped like the
// service's, made the same way every time so that runs can be compared.
#pragma once

#include <string>
#include <vector>

#include "api/records.h"

namespace keld::bench {

/// `n` identities: every other one with a persona, most with a label, a few labels needing escapes.
std::vector<api::Identity> Identities(int n);

/// `n` messages of one inbox, with senders, subjects and snippets of the usual lengths.
std::vector<api::Message> Messages(int n);

/// The service's reply to GET /agent/identities for `n` identities, as compact JSON.
std::string IdentitiesReply(int n);

/// The service's reply to GET /agent/identities/ID: the first identity (with a persona) and its
/// message count, as compact JSON.
std::string IdentityReply();

/// The service's reply to GET /agent/identities/ID/messages for `n` messages, as compact JSON.
std::string MessagesReply(int n);

}  // namespace keld::bench
