/*
 * Sets the globals that a loopback session reads: the server name, timeouts, zlib and block sizes,
 * buffers matching those sizes, and the login and stored-copy keys.
 */
#include "support/loopback_settings.h"

#include <cstring>

#include "core/globals.h"
#include "protocol/session_state.h"
#include "support/wire_vectors.h"

namespace brisko::test {

void use_loopback_settings(int timeout_s) {
  CfgValues& c = g().cfg;
  c.SERVER_NAME = "127.0.0.1";
  c.T_SER = timeout_s;
  c.T_SOCKET_BLOCK = timeout_s;
  c.ZLIB_BUFFER_SIZE = 4096;
  c.ZLIB_COMPRESSION_LEVEL = 6;
  c.MAX_SOCKET_BLOCK = 8192;
  g().zlib_in_buffer.resize(4096);
  // The output buffer is four bytes larger than the zlib size, as add_client_account also sizes
  // it.
  g().zlib_out_buffer.resize(4096 + 4);
  std::memcpy(g().key_ctx_login.KeyText, wire::kKeyTextA, 32);
}

void use_stored_keys() {
  std::memcpy(g().key_ctx_stored1.KeyText, kStoredKey1, 32);
  std::memcpy(g().key_ctx_stored2.KeyText, kStoredKey2, 32);
}

void use_server_port(int port) {
  g().cfg.SERVER_PORT = std::to_string(port);
  session().server_addresses.clear();
}

}  // namespace brisko::test
