#pragma once
// The backup run's notification: its subject, chosen from the run's outcome, and
// the mail of the run's own report to the mailing list, sent inside the backup's
// open session. Called on the backup thread.
#include <cstdint>
#include <string>

namespace brisko {

constexpr const char* SUBJECT_QUOTA_EXHAUSTED = "Brisko KVT: Cuota agotada.";
constexpr const char* SUBJECT_QUOTA_WARNING = "Brisko KVT: Consumo de cuota por encima del 90%.";

// What the subject at the end of a run depends on.
struct RunOutcome {
  bool full = true;         // operation 1 (any other is incremental)
  bool errors = false;      // file or folder errors
  bool quota_left = true;   // quota used below the total
  bool virus = false;       // NOD32_SCAN on and the last scan not clean
};

// The outcome of a run with this operation and these error counts, with the
// session's quota and the last scan's verdict.
RunOutcome run_outcome(uint32_t operation, uint64_t dir_errors, uint64_t file_errors);

std::string notification_subject(const RunOutcome& outcome);

// The mail's body: the report (at most 8192 characters), the antivirus report when
// NOD32_SCAN is on and one exists (it is deleted once copied), then the footer.
std::string notification_body(const std::string& report);

// Mails the report to the mailing list when the list file exists and is not empty;
// returns when the mail has been sent or has failed.
void SendNotification(const std::string& subject, const std::string& report);

}  // namespace brisko
