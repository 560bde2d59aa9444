#pragma once
// A new account on the backup server in this process, its client files written
// into the test's program folder and taken up the way start-up takes them up.
// Only for tests linked with the server library.
#include <gtest/gtest.h>

#include <string>

#include "codec/cfg_format.h"
#include "core/globals.h"
#include "core/keystore.h"
#include "platform/little_endian.h"
#include "protocol/session_state.h"
#include "server/admin.h"
#include "support/fixture.h"

namespace brisko::test {

// The add-user request for an account on the server of data_dir listening on
// port, its client files going into client_dir. Tests make an account again as
// they please, so an existing one is given the new keys.
inline server::NewUser client_user(const std::string& data_dir, int port, const std::string& client_dir,
                                   uint16_t group, uint32_t number, uint64_t quota) {
  server::NewUser u;
  u.data_dir = data_dir;
  u.group = group;
  u.number = number;
  u.password = "secreto";
  u.quota = quota;
  u.client_dir = client_dir;
  u.server_port = port;
  u.reset_password = true;
  return u;
}

// The account's group, number and key choice, from its key block.
inline void load_identity() {
  std::string block = read_file(program_path(g().cfg.LICENSE3));
  ASSERT_EQ(block.size(), KEY_BLOCK_SIZE);
  auto* b = reinterpret_cast<const uint8_t*>(block.data());
  g().user_group = get_u16le(b);
  g().user_number = get_u32le(b + 2);
  g().keep_key_on_server = get_u32le(b + 6);
}

// Adds the account, then reads its parameter file, sizes the zlib buffers to it,
// loads the identity and unlocks the key store with the saved password.
inline void add_client_account(const server::NewUser& user) {
  std::string error;
  ASSERT_TRUE(server::add_user(user, &error)) << error;
  ASSERT_EQ(cfg_read(program_path(PARAM_FILE), g().cfg), "");
  g().zlib_in_buffer.resize(g().cfg.ZLIB_BUFFER_SIZE);
  g().zlib_out_buffer.resize(g().cfg.ZLIB_BUFFER_SIZE + 4);
  session().server_addresses.clear();
  install_key_positions();
  ASSERT_NO_FATAL_FAILURE(load_identity());
  ASSERT_EQ(unlock_key_store(), 1) << "add-user saves the access password";
}

}  // namespace brisko::test
