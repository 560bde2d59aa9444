#pragma once
// Where the schedule queue is kept: its file under the program folder, named by
// SCHED_QUEUE_FILE, and the red line of a save that failed.
#include <string>

namespace brisko {

// The queue file's path.
std::string sched_queue_path();

// The red line of a failed queue save (none for 0). Not to be called under CS_SCHED.
void report_queue_save(int err);

}  // namespace brisko
