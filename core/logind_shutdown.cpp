/*
 * Schedules and cancels a power-off of the machine through systemd-logind by running busctl with
 * an argument vector, so no shell ever parses the message. Shutdown sets the wall message first,
 * then schedules a poweroff at now plus SHUTDOWN_NOTICE_SECONDS; Abort cancels a scheduled one.
 * Each returns 1 on success, or 0 after a red status line that also goes to the day log. With
 * BRISKO_SHUTDOWN_DRY_RUN=1, neither one runs busctl; each writes a maroon "[SIMULACION]" line and
 * returns 1.
 */
#include "core/logind_shutdown.h"

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdint>

#include "core/format.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace brisko {

namespace {

bool dry_run() {
  // Only the exact value "1" turns the dry run on; "true", "yes" or "01" do not.
  const char* v = std::getenv("BRISKO_SHUTDOWN_DRY_RUN");
  return v && std::strcmp(v, "1") == 0;
}

// busctl call on logind's manager object, without a shell.
int logind_call(const std::vector<std::string>& method_and_args) {
  std::vector<std::string> argv = {"busctl",        "call", "org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager"};
  // The method name comes first, then its signature, then its arguments, all appended after the
  // manager interface.
  argv.insert(argv.end(), method_and_args.begin(), method_and_args.end());
  return run_program(argv);
}

// Realtime microseconds of the moment the notice ends.
uint64_t power_off_usec() {
  auto at = program_clock().NowPrecise() + std::chrono::seconds(SHUTDOWN_NOTICE_SECONDS);
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
}

void report_refusal(const char* what, int rc) {
  // A negative rc is reported as busctl not having run, with the current errno text; any other rc
  // is shown as the code the call returned.
  if (rc < 0) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: %s: no se pudo ejecutar busctl (%s).", what, errno_text());
  } else {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: %s: el sistema lo rechazó (código %d).", what, rc);
  }
}

}  // namespace

int LogindShutdown::Shutdown(const std::string& message) {
  if (dry_run()) {
    status_log(LOG_STAMPED, clMaroon, 1, "[SIMULACION] Apagado del equipo en %d segundos: %s",
               SHUTDOWN_NOTICE_SECONDS, escape_percent(message).c_str());
    return 1;
  }
  // The notice shown to logged-in users; a refusal here does not stop the shutdown.
  logind_call({"SetWallMessage", "sb", message, "true"});
  int rc = logind_call({"ScheduleShutdown", "st", "poweroff", std::to_string(power_off_usec())});
  // Only rc 0 counts as a success; any other value is reported and gives 0.
  if (rc == 0) return 1;
  report_refusal("Apagado del equipo", rc);
  return 0;
}

int LogindShutdown::Abort() {
  if (dry_run()) {
    status_log(LOG_STAMPED, clMaroon, 1, "[SIMULACION] Apagado del equipo anulado.");
    return 1;
  }
  int rc = logind_call({"CancelScheduledShutdown"});
  if (rc == 0) return 1;
  report_refusal("Anulación del apagado del equipo", rc);
  return 0;
}

}  // namespace brisko
