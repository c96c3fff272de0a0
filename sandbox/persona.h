// Fictional personas for identities, drawn from small built-in tables per country and gender.
// Owns the country list, the tables and MakePersona.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "base/error.h"
#include "sandbox/env.h"

namespace keld::sandbox {

/// The country codes the tables cover, upper case, in the order the client's help lists them.
std::vector<std::string> PersonaCountries();

/// A persona for `country` (any letter case; empty picks US) and `gender` ("male", "female", any
/// case; empty picks one), aged 21 to 60 at `now`. Fails for a country or gender not covered.
Result<api::Persona> MakePersona(std::string_view country, std::string_view gender, Time now,
                                 Random& random);

/// The ASCII user-name form of a name: letters folded to a-z, digits kept, the rest dropped.
std::string Slug(std::string_view name);

}  // namespace keld::sandbox
