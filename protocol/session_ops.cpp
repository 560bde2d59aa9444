// The session's own operations on an exchange: the login (with the activation of
// new definitions and the key upload), the logout, the keep-alive and the quota
// record the server sends with them.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/definition_list.h"
#include "core/format.h"
#include "core/keystore.h"
#include "core/log.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/session_state.h"

namespace brisko {

bool TCommThread::ReceiveQuota() {
  uint8_t rec[QUOTA_RECORD_SIZE];
  if (!recv_step(this, rec, sizeof rec, G.cfg.T_SER)) return false;
  QuotaRecord q;
  open_quota_record(*S.current_key_ctx, rec, &q.QuotaTotal, &q.QuotaUsed);
  S.quota_total = q.QuotaTotal;
  S.quota_used = q.QuotaUsed;
  ShowQuota();
  return true;
}

// Steps 1 to 11 of the login: true once the server has accepted the answer and the
// session key is current.
bool TCommThread::LoginHandshake() {
  Log(LOG_STAMPED, clBlue, 1, "Iniciando sesión en el servidor de copia remota ... ");
  S.current_key_ctx = &G.key_ctx_login;

  uint8_t request[LOGIN_REQUEST_SIZE];
  build_login_request(G.user_group, G.user_number, request);
  if (!connect_server(this)) return false;
  if (!send_step(this, request, sizeof request)) return false;

  uint8_t status = 0;
  if (!recv_step(this, &status, 1, G.cfg.T_SER)) return false;
  if (status != REPLY_OK) {
    if (status == 4) {
      Log(LOG_STAMPED, clRed, 1, "Fallo de inicio de sesión. Usuario desconocido.");
    } else if (status == REPLY_BLOCKED) {
      Log(LOG_STAMPED, clRed, 1, "Fallo de inicio de sesión. Usuario bloqueado.");
      ShowUserBlocked();
    } else {
      Log(LOG_STAMPED, clRed, 1, "Fallo de inicio de sesión. Error interno del servidor.");
    }
    wire_socket(S).Close();
    return false;
  }

  uint8_t challenge[LOGIN_CHALLENGE_SIZE];
  if (!recv_step(this, challenge, sizeof challenge, G.cfg.T_SER)) return false;
  // A key that cannot be made would only produce an answer the server refuses.
  if (!key_ctx_init(&G.key_ctx_login, 0)) return false;
  uint8_t plain[LOGIN_CHALLENGE_SIZE];
  if (!twofish_decrypt_blocks(G.key_ctx_login, challenge, plain, sizeof plain))
    Log(LOG_STAMPED, clRed, 1, "ERROR: blockDecrypt().");

  KeyContext& session = G.key_ctx_session;
  random_bytes(session.RawKey, sizeof session.RawKey);
  bytes_to_hex16(session.RawKey, session.KeyText);
  if (!key_ctx_init(&session, 0)) return false;
  hex_to_bytes(G.key_ctx_stored1.KeyText, G.key_ctx_stored1.RawKey, sizeof G.key_ctx_stored1.RawKey);
  hex_to_bytes(G.key_ctx_stored2.KeyText, G.key_ctx_stored2.RawKey, sizeof G.key_ctx_stored2.RawKey);

  uint8_t answer[LOGIN_ANSWER_SIZE];
  build_login_answer(plain, session.RawKey, G.key_ctx_stored2.RawKey, G.key_ctx_stored1.RawKey, answer);
  if (!key_ctx_init(&G.key_ctx_login, 0)) return false;
  uint8_t sealed[LOGIN_ANSWER_SIZE];
  if (!twofish_encrypt_blocks(G.key_ctx_login, answer, sealed, sizeof sealed))
    Log(LOG_STAMPED, clRed, 1, "ERROR: blockEncrypt().");
  std::memset(answer, 0, sizeof answer);
  if (!send_step(this, sealed, sizeof sealed)) return false;

  if (!recv_step(this, &status, 1, G.cfg.T_SER)) return false;
  if (status != REPLY_OK) {
    Log(LOG_STAMPED, clRed, 1, "Fallo de inicio de sesión. Error en la autentificación.");
    wire_socket(S).Close();
    return false;
  }
  if (!ReceiveQuota()) return false;  // still under the login key
  S.current_key_ctx = &G.key_ctx_session;
  return true;
}

void TCommThread::Login() {
  if (!LoginHandshake()) return;
  Result = RESULT_OK;
  Log(LOG_STAMPED, clBlue, 1, "Sesion iniciada.");

  bool ok = ActivateDefinitions();
  if (ok && G.key_store_unlocked && G.keep_key_on_server != 0) ok = UploadKeyFile();
  if (!ok) Result = RESULT_FAILED;
}

bool TCommThread::ActivateDefinitions() {
  auto list = read_definition_list();
  if (list.error == ENOENT) return true;
  std::string shown = escape_percent(definition_list_path());
  if (list.error) {
    Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).\r\n", shown.c_str(), errno_text_of(list.error));
    return true;
  }

  for (const auto& r : list.records) {
    if (r.DefId != 0) continue;
    Log(LOG_STAMPED, clBlue, 1, "Activando la definición de copia de seguridad '%s' ... ",
        escape_percent(r.Name).c_str());
    uint8_t status = 0;
    if (!send_frame(this, OP_ACTIVATE_DEFINITION)) return false;
    if (!recv_status(this, &status)) return false;
    if (status != REPLY_OK) {
      Log(LOG_CONTINUE, clRed, 1, "Error interno en el servidor.");
      continue;
    }
    uint32_t id = 0;
    if (!recv_u32(this, &id)) return false;
    RecordEdit edit = set_definition_id(r.Name, id);
    if (!edit.ok()) {
      // The id is not kept: the login fails, and the next one activates it again.
      int err = edit.write_error ? edit.write_error : edit.read_error ? edit.read_error : ENOENT;
      Log(LOG_STAMPED, clRed, 1, "Error, escribiendo en el fichero '%s' (%s).", shown.c_str(), errno_text_of(err));
      return false;
    }
    Log(LOG_CONTINUE, clGreen, 0, "OK (ID=%lu)", static_cast<unsigned long>(id));
  }
  // The whole records before a cut are activated; the cut one cannot be.
  if (list.torn()) {
    Log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", shown.c_str(), read_error_text(0));
    return true;
  }
  Log(LOG_CONTINUE, clBlack, 0, "\r\n");
  return true;
}

bool TCommThread::UploadKeyFile() {
  std::string path = program_path(G, G.cfg.LICENSE1);
  std::string shown = escape_percent(path);
  // Key text with its NUL, then the key block as stored.
  uint8_t payload[KEY_UPLOAD_FRAME_SIZE - FRAME_HEADER_SIZE] = {};
  {
    FilePtr f(std::fopen(path.c_str(), "rbe"));
    if (!f) {
      Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).", shown.c_str(), errno_text());
      return true;
    }
    errno = 0;
    if (std::fread(payload + 33, 1, KEY_BLOCK_SIZE, f.get()) != KEY_BLOCK_SIZE) {
      Log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).", shown.c_str(), errno_text());
      return true;
    }
  }
  std::memcpy(payload, G.key_ctx_access.KeyText, 32);
  return send_frame(this, OP_KEY_UPLOAD, payload, sizeof payload);
}

void TCommThread::Logout() {
  Log(LOG_STAMPED, clBlue, 1, "Finalizando sesión en el servidor de backup ... ");
  if (!send_frame(this, OP_LOGOUT)) return;
  wire_socket(S).Close();
  Result = RESULT_OK;
  Log(LOG_CONTINUE, clGreen, 0, "OK\r\n");
}

int keepalive_period_seconds(int t_ser) { return std::max(1, t_ser / 2); }

void TCommThread::KeepAlive() {
  const int period_ms = keepalive_period_seconds(G.cfg.T_SER) * 1000;
  for (;;) {
    // Sleep in slices so that the end of the run is never held up.
    for (int slept = 0; slept < period_ms && !Terminated(); slept += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, period_ms - slept)));
    if (Terminated()) return;

    bool failed = false;
    {
      std::lock_guard<std::recursive_mutex> lock(S.CS_WIRE);
      // The key is read only while switched on: a login (which changes it) never
      // runs then, and the keep-alive stays off through every login.
      const KeyContext* key = KeepAliveActive ? S.current_key_ctx : nullptr;
      if (key) {
        uint8_t buf[FRAME_HEADER_SIZE];
        size_t n = 1;
        if (KeepAliveFramed) {
          n = build_frame(*key, KEEPALIVE_COMMAND, nullptr, 0, buf, sizeof buf);
        } else {
          buf[0] = KEEPALIVE_COMMAND;
          pc1_encrypt_field(*key, buf, 1);
        }
        if (send_all(this, wire_socket(S), buf, static_cast<long>(n)) == 0) {
          S.bytes_sent += n;  // counted, not shown
        } else {
          // Off until a worker switches it on again in its next session.
          KeepAliveActive = 0;
          failed = !Terminated();
        }
      }
    }
    // Logged outside CS_WIRE: the window may be waiting for that lock.
    if (failed) Log(LOG_STAMPED, clRed, 1, "Error, enviando datos al servidor.");
  }
}

}  // namespace brisko
