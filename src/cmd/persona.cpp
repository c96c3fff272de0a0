/*
 * Turns the two persona switches into one decision and lays out a persona for the text forms. The
 * styled function returns a string for the caller to wrap in a card and write, while the plain one
 * prints at once, so where it is called fixes where its rows appear.
 */
#include "cmd/persona.h"

#include "output/output.h"
#include "tui/theme.h"

namespace keld::cmd {

PersonaChoice ChoosePersona(bool persona_given, bool persona, bool no_persona_given,
                            bool no_persona) {
  // "--no-persona" wins when both are set: true && !true gives false.
  return {.wanted = persona && !no_persona, .explicitly = persona_given || no_persona_given};
}

std::string renderPersonaTUI(const api::Persona& persona) {
  return tui::RenderKVBlock({
      {"Name", tui::AccentStyle.Render(persona.FullName)},
      {"Username", persona.Username},
      {"Gender", persona.Gender},
      {"Country", persona.Country},
      {"Born", persona.DateOfBirth},
      {"Phone", persona.Phone},
      {"Address", persona.Address.Formatted},
  });
}

void renderPersonaPlain(const api::Persona& persona) {
  output::Header("Persona");
  output::Out().Write("\n");
  output::KV("Name", output::Cyan(persona.FullName));
  output::KV("Username", persona.Username);
  output::KV("Gender", persona.Gender);
  output::KV("Country", persona.Country);
  output::KV("Born", persona.DateOfBirth);
  output::KV("Phone", persona.Phone);
  output::KV("Address", persona.Address.Formatted);
}

}  // namespace keld::cmd
