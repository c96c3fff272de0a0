// Libraries keld loads when first needed rather than at every start (libcurl, cmark-gfm):
// opening one with an error that names it, and looking up its functions.
#pragma once

#include <dlfcn.h>

#include <expected>
#include <string>

namespace keld::base {

/// Opens `library` (a soname) for lookups; the error reads "cannot load the WHAT: " and the
/// loader's reason.
inline std::expected<void*, std::string> OpenLibrary(const char* library, const char* what) {
  void* lib = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return std::unexpected(std::string("cannot load the ") + what + ": " +
                           (why != nullptr ? why : library));
  }
  return lib;
}

/// Looks `name` up in `lib` as `fn`; the first name not found is kept in `missing`.
template <class Fn>
void FindSymbol(void* lib, const char* name, Fn& fn, std::string& missing) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (fn == nullptr && missing.empty()) {
    missing = name;
  }
}

}  // namespace keld::base
