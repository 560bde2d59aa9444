#pragma once
// Runs one of the project's programs as a child process and collects what it said.
#include <string>
#include <vector>

namespace brisko::test {

struct ProgramRun {
  int status = -1;  // its exit code; -1 when it did not end by itself within a minute
  std::string out;  // standard output
  std::string err;  // standard error
};

// `program` with `args`, in `cwd` (the test's own when empty); its output goes
// through files in `scratch`, an existing folder.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& scratch,
                       const std::string& cwd = {});

}  // namespace brisko::test
