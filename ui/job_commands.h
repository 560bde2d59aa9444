#pragma once
// The window's commands that start or stop jobs and belong to no page's selection:
// "Completa", "Incremental", "Cancelar", the configuration backup and restore, the
// update check and the support mail. Each checks its preconditions in a fixed
// order, stops at the first failure with its box, and hands the job to the job
// starter, which takes CS_OP and disables the controls.
#include <cstdint>
#include <string>

namespace brisko {

// operation: JOB_FULL or JOB_INCREMENTAL. false when nothing was started.
bool backup_command(uint32_t operation);
// Calls off an announced shut-down, then asks whether to stop the running backup,
// restore or deletion. The worker is chosen only once the answer is Yes, so a job
// that ended while the question was open is never touched.
void cancel_command();
bool config_backup_command();
bool config_restore_command();
bool update_check_command();
// The worker gets copies of the texts checked here.
bool support_mail_command(const std::string& subject, const std::string& from, const std::string& body);

}  // namespace brisko
