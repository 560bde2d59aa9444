#pragma once
// Outside programs run by the workers, with the red status line when one cannot be
// started.
#include <string>
#include <vector>

namespace brisko {

// Runs a command line through /bin/sh (platform/process.h) and waits for it, with
// positional parameters ($1, $2, ...) that are never pasted into the shell text.
// false when it could not be started (after the red status line); the caller then
// ends its run.
bool run_and_wait_args(const std::string& command_line, const std::vector<std::string>& args);

}  // namespace brisko
