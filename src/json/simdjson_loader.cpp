// simdjson loaded on the first parse instead of at start. The library's header does everything
// inline except find the parsing code for this processor, which it asks of one function; that
// function is defined here and forwards to the library's own, loaded with dlopen. A program
// that never reads JSON (keld --help) thus starts without simdjson and the shared C++ runtime
// it needs. The table of error texts, data the header refers to, is looked up the same way.
#include "json/simdjson_loader.h"

#include <dlfcn.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>

namespace {

using ActiveImplementation = simdjson::internal::atomic_ptr<const simdjson::implementation>& (*)();

using FromChars = double (*)(const char*) noexcept;
using FromCharsUntil = double (*)(const char*, const char*) noexcept;
using ToChars = char* (*)(char*, const char*, double);

// What the header refers to in the library. (The number parsers' fallbacks, from_chars, are
// referred to by code the optimiser removes, and by unoptimised builds.)
struct Library {
  ActiveImplementation active_implementation;
  const simdjson::internal::error_code_info* error_codes;
  FromChars from_chars;
  FromCharsUntil from_chars_until;
  ToChars to_chars;  // minify and the serialiser print doubles with it
};

// Loads the library once; ends the program when it cannot be loaded, since no JSON could be read
// at all (the package depends on it).
const Library& Loaded() {
  static const Library lib = [] {
    void* handle = dlopen(KELD_SIMDJSON_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
    Library l{};
    if (handle != nullptr) {
      l.active_implementation = reinterpret_cast<ActiveImplementation>(
          dlsym(handle, "_ZN8simdjson25get_active_implementationEv"));
      l.error_codes = static_cast<const simdjson::internal::error_code_info*>(
          dlsym(handle, "_ZN8simdjson8internal11error_codesE"));
      l.from_chars =
          reinterpret_cast<FromChars>(dlsym(handle, "_ZN8simdjson8internal10from_charsEPKc"));
      l.from_chars_until = reinterpret_cast<FromCharsUntil>(
          dlsym(handle, "_ZN8simdjson8internal10from_charsEPKcS2_"));
      l.to_chars =
          reinterpret_cast<ToChars>(dlsym(handle, "_ZN8simdjson8internal8to_charsEPcPKcd"));
    }
    if (l.active_implementation == nullptr || l.error_codes == nullptr || l.from_chars == nullptr ||
        l.from_chars_until == nullptr || l.to_chars == nullptr) {
      const char* why = dlerror();
      std::fprintf(stderr, "✗ cannot load the JSON library (%s): %s\n", KELD_SIMDJSON_LIBRARY,
                   why != nullptr ? why : "a symbol is missing");
      std::exit(1);
    }
    return l;
  }();
  return lib;
}

}  // namespace

namespace simdjson {

internal::atomic_ptr<const implementation>& get_active_implementation() {
  return Loaded().active_implementation();
}

double internal::from_chars(const char* first) noexcept { return Loaded().from_chars(first); }

double internal::from_chars(const char* first, const char* end) noexcept {
  return Loaded().from_chars_until(first, end);
}

char* internal::to_chars(char* first, const char* last, double value) {
  return Loaded().to_chars(first, last, value);
}

}  // namespace simdjson

namespace keld::json {

const char* ErrorMessage(simdjson::error_code code) {
  // The table holds one entry per code, in order, as simdjson's own error_message reads it.
  return Loaded().error_codes[static_cast<int>(code)].message;
}

}  // namespace keld::json
