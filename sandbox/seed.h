// The identities and mails a sandbox starts with under --seed, so a first look shows something.
// Owns Seed.
#pragma once

#include <vector>

#include "api/records.h"
#include "base/error.h"
#include "sandbox/service.h"

namespace keld::sandbox {

/// Creates three identities through `service` (one with a welcome mail and a mail carrying a
/// verification code, one with a confirmation link, one with an empty inbox) and returns them
/// with their passwords, oldest first.
Result<std::vector<api::Identity>> Seed(Service& service);

}  // namespace keld::sandbox
