// The floor of a C++ program's start-up: it starts and exits at once, but builds a string with
// the C++ runtime, so that runtime is linked in every case (shared or static, as bench/run builds).
#include <string>

int main(int argc, char**) {
  std::string s(static_cast<std::size_t>(argc) * 40, 'x');
  return s.empty() ? 1 : 0;
}
