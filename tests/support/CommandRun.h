// Runs a program and collects what it prints: the one way the test support
// (and the loop tool beside it) starts the outside tools it drives. No
// GoogleTest, no Qt.
#pragma once

#include <string>
#include <vector>

namespace testutil {

struct CommandResult {
  int exitCode = -1;   // -1 when it did not run or was killed
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) with the given arguments, no shell
// involved, standard input from /dev/null.
CommandResult RunCommand(const std::vector<std::string>& argv);

}  // namespace testutil
