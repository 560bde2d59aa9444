#pragma once
// The client's parameters, buffers and keys for sessions with a scripted server on
// loopback that answers under the account's login key (wire::kKeyTextA).
#include <string>

namespace brisko::test {

// The stored-copy keys of the test account, as its key store holds them.
inline constexpr char kStoredKey1[] = "0123456789ABCDEF0123456789ABCDEF";
inline constexpr char kStoredKey2[] = "FEDCBA9876543210FEDCBA9876543210";

// Server 127.0.0.1, timeouts of timeout_s seconds, 4 KiB zlib buffers at level 6,
// blocks of 8 KiB and the login key; the port is the test's to set.
void use_loopback_settings(int timeout_s = 5);
// Both stored-copy keys, for runs that store or restore.
void use_stored_keys();
// The next connection goes to this loopback port, the name resolved again.
void use_server_port(int port);

}  // namespace brisko::test
