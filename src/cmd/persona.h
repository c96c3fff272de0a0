// The persona of an identity as `create` and `get` show it, and how `create` decides from its
// options whether to ask for one.
#pragma once

#include <string>

#include "api/records.h"

namespace keld::cmd {

/// What the persona options of `create` say: whether a persona is wanted, and whether the user
/// chose at all (when not, the configured default decides).
struct PersonaChoice {
  bool wanted = false;
  bool explicitly = false;
};

/// The choice from `--persona` and `--no-persona`: each one's value and whether it was given.
/// Giving either counts as a choice, even "--persona=false" or "--no-persona=false".
PersonaChoice ChoosePersona(bool persona_given, bool persona, bool no_persona_given,
                            bool no_persona);

/// The persona's seven rows (Name highlighted) as a styled label/value block.
std::string renderPersonaTUI(const api::Persona& persona);

/// Prints the "Persona" header, an empty line and the seven rows (Name in cyan) on standard output.
void renderPersonaPlain(const api::Persona& persona);

}  // namespace keld::cmd
