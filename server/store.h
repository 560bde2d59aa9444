#pragma once
// The server's index: accounts and the ids it hands out, in SQLite under the data
// folder ("index.sqlite"). One object serves every connection thread; each call
// is one short transaction, and another process (the admin commands) may use the
// same file at the same time.
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brisko::server {

constexpr const char* INDEX_FILE = "index.sqlite";

struct Account {
  uint16_t group = 0;
  uint32_t number = 0;
  bool blocked = false;
  uint64_t quota_total = 0;
  uint64_t quota_used = 0;
  uint8_t login_key[16] = {};
  uint8_t stored1[16] = {};
  uint8_t stored2[16] = {};
};

class Store {
 public:
  Store() = default;
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Creates the folder and the index when missing. false with the reason in Error().
  bool Open(const std::string& data_dir);
  // The reason of the last failure (of any thread: for the log only).
  std::string Error();

  // Creates the account, or gives an existing one new keys, quota and blocked
  // flag (its used bytes, definitions and uploaded key stay).
  bool PutAccount(const Account& a);
  // nullopt when there is no such account, or, with *failed set, when the index
  // could not be read.
  std::optional<Account> FindAccount(uint16_t group, uint32_t number, bool* failed = nullptr);
  // false when there is no such account.
  bool SetBlocked(uint16_t group, uint32_t number, bool blocked);

  // A new definition id of the account: never 0. 0 on a failure.
  uint32_t NewDefinition(uint16_t group, uint32_t number);
  std::vector<uint32_t> Definitions(uint16_t group, uint32_t number);

  // The key block and access key text the client keeps on the server.
  bool PutUploadedKey(uint16_t group, uint32_t number, const std::string& key_text,
                      const std::vector<uint8_t>& key_block);
  struct UploadedKey {
    std::string key_text;
    std::vector<uint8_t> key_block;
  };
  std::optional<UploadedKey> FindUploadedKey(uint16_t group, uint32_t number);

 private:
  bool Exec(const char* sql);
  bool Fail(const char* what);

  std::mutex m_;
  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace brisko::server
