// The rounding-mode calls of the static C++ runtime, forwarded to the C maths library loaded on
// first use. Optimised builds link the runtime into keld, and its long double conversions (which
// keld never makes) read and set the rounding mode: the only calls the program would otherwise
// make into the maths library, which would then be mapped and relocated at every start. The
// linker sends those calls here (--wrap, see the top CMakeLists.txt).
#include <dlfcn.h>
#include <fenv.h>
#include <gnu/lib-names.h>

namespace {

template <class Fn>
Fn FromMaths(const char* name) {
  void* lib = dlopen(LIBM_SO, RTLD_LAZY | RTLD_LOCAL);
  return lib != nullptr ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
}

}  // namespace

extern "C" int __wrap_fegetround() {
  static const auto real = FromMaths<int (*)()>("fegetround");
  // Without the library nothing can have changed the mode from the default.
  return real != nullptr ? real() : FE_TONEAREST;
}

extern "C" int __wrap_fesetround(int mode) {
  static const auto real = FromMaths<int (*)(int)>("fesetround");
  return real != nullptr ? real(mode) : (mode == FE_TONEAREST ? 0 : 1);
}
