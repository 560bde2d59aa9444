#pragma once
// The deletion exchanges: 12 deletes a full copy (its ChainId) on the server, 6 a
// definition (its DefId) with every copy it has. Both wait through the server's
// status 4 and end with its quota record.
#include <cstdint>

#include "protocol/comm_thread.h"

namespace brisko {

// What a deletion names: the definition (op 6) or the full copy's chain (op 12).
struct DeleteRequest {
  uint32_t DefId = 0;
  uint64_t ChainId = 0;
};

void DeleteBackup(TCommThread& t, const DeleteRequest& r);      // op 12
void DeleteDefinition(TCommThread& t, const DeleteRequest& r);  // op 6

}  // namespace brisko
