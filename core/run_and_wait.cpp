/*
 * Starts an outside program through the shell with separate arguments, and logs a red stamped line
 * when it cannot start.
 */
#include "core/run_and_wait.h"

#include "core/log.h"
#include "platform/process.h"

namespace brisko {

bool run_and_wait_args(const std::string& command_line, const std::vector<std::string>& args) {
  if (run_shell(command_line, args) >= 0) return true;
  status_log(LOG_STAMPED, clRed, 1, "ERROR: CreateProcess(%s) (%s).", command_line.c_str(), errno_text());
  return false;
}

}  // namespace brisko
