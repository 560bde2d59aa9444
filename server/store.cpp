#include "server/store.h"

#include <cstring>
#include <limits>

#include "server/fs_util.h"

namespace brisko::server {

namespace {

// A prepared statement, finalized on every path.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  explicit operator bool() const { return s_ != nullptr; }
  sqlite3_stmt* get() const { return s_; }

  Stmt& Int(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& Blob(int i, const void* p, size_t n) {
    sqlite3_bind_blob(s_, i, p, static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Text(int i, const std::string& t) {
    sqlite3_bind_text(s_, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int Step() { return sqlite3_step(s_); }
  int64_t ColInt(int i) { return sqlite3_column_int64(s_, i); }
  // Copies a blob column of exactly n bytes; false for any other size.
  bool ColBlob(int i, uint8_t* out, size_t n) {
    const void* p = sqlite3_column_blob(s_, i);
    if (!p || static_cast<size_t>(sqlite3_column_bytes(s_, i)) != n) return false;
    std::memcpy(out, p, n);
    return true;
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS accounts ("
    " user_group INTEGER NOT NULL, user_number INTEGER NOT NULL,"
    " blocked INTEGER NOT NULL DEFAULT 0,"
    " quota_total INTEGER NOT NULL, quota_used INTEGER NOT NULL DEFAULT 0,"
    " login_key BLOB NOT NULL, stored1 BLOB NOT NULL, stored2 BLOB NOT NULL,"
    " key_text TEXT, key_block BLOB,"
    " PRIMARY KEY (user_group, user_number));"
    // AUTOINCREMENT: ids start at 1 and are never handed out twice.
    "CREATE TABLE IF NOT EXISTS definitions ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user_group INTEGER NOT NULL, user_number INTEGER NOT NULL);";

}  // namespace

Store::~Store() {
  if (db_) sqlite3_close(db_);
}

std::string Store::Error() {
  std::lock_guard<std::mutex> lock(m_);
  return error_;
}

bool Store::Fail(const char* what) {
  error_ = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no database");
  return false;
}

bool Store::Exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  error_ = msg ? msg : "sqlite3_exec";
  sqlite3_free(msg);
  return false;
}

bool Store::Open(const std::string& data_dir) {
  std::lock_guard<std::mutex> lock(m_);
  if (!make_dirs(data_dir)) {
    error_ = "cannot create the data folder " + data_dir;
    return false;
  }
  std::string path = data_dir + "/" + INDEX_FILE;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) return Fail("open");
  // The admin commands may write while the server runs: wait for their lock.
  sqlite3_busy_timeout(db_, 10000);
  return Exec("PRAGMA journal_mode=WAL;") && Exec(kSchema);
}

bool Store::PutAccount(const Account& a) {
  std::lock_guard<std::mutex> lock(m_);
  Stmt s(db_,
         "INSERT INTO accounts (user_group, user_number, blocked, quota_total, login_key, stored1, stored2)"
         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
         " ON CONFLICT (user_group, user_number) DO UPDATE SET blocked = ?3, quota_total = ?4,"
         " login_key = ?5, stored1 = ?6, stored2 = ?7;");
  if (!s) return Fail("prepare");
  s.Int(1, a.group).Int(2, a.number).Int(3, a.blocked ? 1 : 0).Int(4, static_cast<int64_t>(a.quota_total));
  s.Blob(5, a.login_key, 16).Blob(6, a.stored1, 16).Blob(7, a.stored2, 16);
  return s.Step() == SQLITE_DONE || Fail("insert account");
}

std::optional<Account> Store::FindAccount(uint16_t group, uint32_t number, bool* failed) {
  std::lock_guard<std::mutex> lock(m_);
  if (failed) *failed = true;
  Stmt s(db_,
         "SELECT blocked, quota_total, quota_used, login_key, stored1, stored2 FROM accounts"
         " WHERE user_group = ?1 AND user_number = ?2;");
  if (!s) {
    Fail("prepare");
    return std::nullopt;
  }
  s.Int(1, group).Int(2, number);
  int step = s.Step();
  if (step == SQLITE_DONE && failed) *failed = false;
  if (step != SQLITE_ROW) {
    if (step != SQLITE_DONE) Fail("find account");
    return std::nullopt;
  }
  Account a;
  a.group = group;
  a.number = number;
  a.blocked = s.ColInt(0) != 0;
  a.quota_total = static_cast<uint64_t>(s.ColInt(1));
  a.quota_used = static_cast<uint64_t>(s.ColInt(2));
  // A damaged row is no account: nobody can log into it.
  if (!s.ColBlob(3, a.login_key, 16) || !s.ColBlob(4, a.stored1, 16) || !s.ColBlob(5, a.stored2, 16)) {
    error_ = "damaged account row";
    return std::nullopt;
  }
  if (failed) *failed = false;
  return a;
}

bool Store::SetBlocked(uint16_t group, uint32_t number, bool blocked) {
  std::lock_guard<std::mutex> lock(m_);
  Stmt s(db_, "UPDATE accounts SET blocked = ?3 WHERE user_group = ?1 AND user_number = ?2;");
  if (!s) return Fail("prepare");
  s.Int(1, group).Int(2, number).Int(3, blocked ? 1 : 0);
  if (s.Step() != SQLITE_DONE) return Fail("update account");
  if (sqlite3_changes(db_) == 1) return true;
  error_ = "no such account";
  return false;
}

uint32_t Store::NewDefinition(uint16_t group, uint32_t number) {
  std::lock_guard<std::mutex> lock(m_);
  Stmt s(db_, "INSERT INTO definitions (user_group, user_number) VALUES (?1, ?2);");
  if (!s) {
    Fail("prepare");
    return 0;
  }
  s.Int(1, group).Int(2, number);
  if (s.Step() != SQLITE_DONE) {
    Fail("insert definition");
    return 0;
  }
  int64_t id = sqlite3_last_insert_rowid(db_);
  // The wire carries a u32 and 0 means "not registered": refuse rather than wrap.
  if (id <= 0 || id > std::numeric_limits<uint32_t>::max()) {
    error_ = "definition ids exhausted";
    Stmt undo(db_, "DELETE FROM definitions WHERE id = ?1;");
    if (undo) undo.Int(1, id).Step();
    return 0;
  }
  return static_cast<uint32_t>(id);
}

std::vector<uint32_t> Store::Definitions(uint16_t group, uint32_t number) {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<uint32_t> out;
  Stmt s(db_, "SELECT id FROM definitions WHERE user_group = ?1 AND user_number = ?2 ORDER BY id;");
  if (!s) return out;
  s.Int(1, group).Int(2, number);
  while (s.Step() == SQLITE_ROW) out.push_back(static_cast<uint32_t>(s.ColInt(0)));
  return out;
}

bool Store::PutUploadedKey(uint16_t group, uint32_t number, const std::string& key_text,
                           const std::vector<uint8_t>& key_block) {
  std::lock_guard<std::mutex> lock(m_);
  Stmt s(db_, "UPDATE accounts SET key_text = ?3, key_block = ?4 WHERE user_group = ?1 AND user_number = ?2;");
  if (!s) return Fail("prepare");
  s.Int(1, group).Int(2, number).Text(3, key_text).Blob(4, key_block.data(), key_block.size());
  if (s.Step() != SQLITE_DONE) return Fail("update key");
  if (sqlite3_changes(db_) == 1) return true;
  error_ = "no such account";
  return false;
}

std::optional<Store::UploadedKey> Store::FindUploadedKey(uint16_t group, uint32_t number) {
  std::lock_guard<std::mutex> lock(m_);
  Stmt s(db_,
         "SELECT key_text, key_block FROM accounts WHERE user_group = ?1 AND user_number = ?2"
         " AND key_block IS NOT NULL;");
  if (!s) return std::nullopt;
  s.Int(1, group).Int(2, number);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  UploadedKey k;
  if (const unsigned char* t = sqlite3_column_text(s.get(), 0)) k.key_text = reinterpret_cast<const char*>(t);
  const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(s.get(), 1));
  k.key_block.assign(b, b + sqlite3_column_bytes(s.get(), 1));
  return k;
}

}  // namespace brisko::server
