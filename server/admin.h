#pragma once
// The server's admin commands: a new account together with the client files that
// let that client log in at once, and blocking an account.
#include <cstdint>
#include <string>
#include <vector>

namespace brisko::server {

// The port a client's new parameter file names when none is given.
constexpr int DEFAULT_SERVER_PORT = 7950;

struct NewUser {
  std::string data_dir;
  uint16_t group = 0;
  uint32_t number = 0;
  std::string password;
  uint64_t quota = 0;
  std::string client_dir;
  bool keep_key = false;
  int server_port = DEFAULT_SERVER_PORT;  // for a parameter file written here
  // An account that exists is given new keys and password only when this is set.
  bool reset_password = false;
};

// What add_user made: whether the account was new, and the client files written.
struct AddedUser {
  bool created = false;
  std::vector<std::string> client_files;
};

// A complete parameter file for a client of the server at 127.0.0.1:port.
std::string default_client_cfg(int server_port);

// Writes the client's parameter file when it has none, then its key block,
// saved-password and account files at the paths that file names, and creates the
// account with the same keys in the index (or, with reset_password, gives an
// existing one those keys). The client folder must exist. false with the reason
// in *error; nothing is written then.
bool add_user(const NewUser& user, std::string* error, AddedUser* added = nullptr);

// false with the reason in *error unless data_dir is a folder with an index in it:
// the commands that read or change a data folder never make one.
bool existing_data_folder(const std::string& data_dir, std::string* error);

// Sets or lifts the blocked flag of an account; false when it does not exist, or
// the data folder does not.
bool block_user(const std::string& data_dir, uint16_t group, uint32_t number, bool blocked, std::string* error);

}  // namespace brisko::server
