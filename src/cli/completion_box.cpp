// box: the framework's test tree as a program, so that the completion tests can run the
// scripts in real shells against the program they ask.
#include <iostream>
#include <string>
#include <vector>

#include "cli/test_tree.h"

namespace {

class Box : public keld::cli::TreeTest {
 public:
  void TestBody() override {}
  keld::cli::Command& Root() { return *root; }
};

}  // namespace

int main(int argc, char** argv) {
  Box box;
  keld::cli::Command& root = box.Root();
  root.SetOut(std::cout).SetErr(std::cerr);
  keld::cli::AddCompletionTree(root);
  root.AddCompleteCommand();
  auto st = root.Execute(std::vector<std::string>(argv + 1, argv + argc));
  if (!st) {
    std::cerr << st.error().text() << "\n";
    return 1;
  }
  return 0;
}
