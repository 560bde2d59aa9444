#pragma once
// The exchanges of a backup session: opening the backup (10, 11, 13), the block of
// names (30) and the task list with the uploads and their confirmations (31). Each
// runs on a TCommThread, on the run's BackupSession.
#include <string>

#include "protocol/backup_block.h"
#include "protocol/comm_thread.h"

namespace brisko {

void StartBackup(TCommThread& t, BackupSession& s);     // op 10
void StartIncrement(TCommThread& t, BackupSession& s);  // op 11
void ContinueBackup(TCommThread& t, BackupSession& s);  // op 13
void SendBlock(TCommThread& t, BackupSession& s);       // op 30
void SendTaskList(TCommThread& t, BackupSession& s);    // op 31

// Supporting steps; false when the exchange must end now (its line written).
bool ReceiveSignature(TCommThread& t, int i, BlockItem& item);
// Sends the item's opened body whole; false only when the connection failed.
bool UploadWholeFile(TCommThread& t, BackupSession& s, BlockItem& item, const std::string& path);
bool UploadDelta(TCommThread& t, BackupSession& s, BlockItem& item, const std::string& path);
bool ReceiveFileAck(TCommThread& t, BackupSession& s);

// Opens a file for a body: regular files only, never blocking on a FIFO or device.
// Null with errno set otherwise (EINVAL for a file that is not regular).
FILE* open_regular_file(const std::string& path);

}  // namespace brisko
