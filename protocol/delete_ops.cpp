/*
 * Sends the two deletion requests as framed commands, with the target's id as a little-endian
 * payload. Both then read the same answer: status bytes, waiting through REPLY_WAIT with a log
 * line for each, and then the quota.
 */
#include "protocol/delete_ops.h"

#include "core/log.h"
#include "protocol/comm_utils.h"

namespace brisko {

namespace {

// The answer to either deletion: 1 and the quota, 4 while the server works.
void ReceiveDeletionAnswer(TCommThread& t) {
  uint8_t status = 0;
  bool answered = recv_status_waiting(&t, &status, [&t] {
    t.Log(LOG_STAMPED, clBlue, 0, "    Servidor procesando borrado de copia. Por favor, espere ... ");
  });
  if (!answered) return;
  // Anything but REPLY_OK is a server error, and Result is not set.
  if (status != REPLY_OK) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error interno del servidor.\r\n");
    return;
  }
  if (!t.ReceiveQuota()) return;
  // Result becomes RESULT_OK only after the quota has been received too.
  t.Result = RESULT_OK;
  t.Log(LOG_CONTINUE, clGreen, 0, "OK");
}

}  // namespace

void DeleteBackup(TCommThread& t, const DeleteRequest& r) {
  const uint64_t chain = r.ChainId;
  t.Log(LOG_STAMPED, clBlue, 1, "Borrando copia de seguridad remota (ID=%llu) ... ",
        static_cast<unsigned long long>(chain));
  uint8_t payload[8];
  put_u64le(payload, chain);
  if (!send_frame(&t, OP_DELETE_BACKUP, payload, sizeof payload)) return;
  ReceiveDeletionAnswer(t);
}

void DeleteDefinition(TCommThread& t, const DeleteRequest& r) {
  t.Log(LOG_STAMPED, clBlue, 1, "Eliminando definición en el servidor ... ");
  uint8_t payload[4];
  put_u32le(payload, r.DefId);
  if (!send_frame(&t, OP_DELETE_DEFINITION, payload, sizeof payload)) return;
  ReceiveDeletionAnswer(t);
}

}  // namespace brisko
