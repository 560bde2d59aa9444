#pragma once
// "Completa" and "Incremental": with an interrupted copy of the current definition
// the user chooses between continuing it and a new one before anything is taken;
// the job starter then takes CS_OP and disables the controls, and gives both back
// when the worker cannot be started.
#include <cstdint>

namespace brisko {

// operation: JOB_FULL or JOB_INCREMENTAL. false when nothing was started (the
// question closed without an answer, or the start refused); nothing is then held
// and the controls are as they were.
bool start_backup_command(uint32_t operation);

}  // namespace brisko
