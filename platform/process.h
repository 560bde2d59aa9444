#pragma once
// Running an outside program and waiting for it. The child runs in a session of its
// own with stdin, stdout and stderr on /dev/null and no other descriptor.
#include <string>
#include <vector>

namespace brisko {

// Runs argv[0] (looked up in PATH) with these arguments, without a shell, and waits:
// its exit status, 128 + signal when killed, or -1 when it could not be started
// (errno tells why). No report.
int run_program(const std::vector<std::string>& argv);

// Runs a command line through /bin/sh -c with extra positional parameters ($1, $2,
// ...) that are never pasted into the shell text, and waits; the same results.
int run_shell(const std::string& command_line, const std::vector<std::string>& args);

}  // namespace brisko
