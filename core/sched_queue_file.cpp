/*
 * Builds the schedule queue file's path from the configuration and turns a failed save's errno
 * into one red status line.
 */
#include "core/sched_queue_file.h"

#include "core/globals.h"
#include "core/log.h"
#include "platform/errors.h"

namespace brisko {

std::string sched_queue_path() { return program_path(g().cfg.SCHED_QUEUE_FILE); }

void report_queue_save(int err) {
  if (!err) return;
  status_log(LOG_STAMPED, clRed, 1, "Error escribiendo en el fichero '%s' (%s).", sched_queue_path().c_str(),
             errno_text_of(err));
}

}  // namespace brisko
