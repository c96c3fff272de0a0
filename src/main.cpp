// keld: disposable e-mail identities for AI agents, from the command line.
#include <string>
#include <vector>

#include "cmd/root.h"
#include "output/stream.h"

int main(int argc, char** argv) {
  keld::output::ClaimStandardDescriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  keld::Status st = keld::cmd::Execute(args);
  keld::output::FlushAll();
  return st ? 0 : 1;
}
