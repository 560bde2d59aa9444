#include "server/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include "server/fs_util.h"
#include "server/sqlite_stmt.h"

namespace brisko::server {

namespace {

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
    " user_group INTEGER NOT NULL, user_number INTEGER NOT NULL);"
    // A full copy of a definition and the backups inside it.
    "CREATE TABLE IF NOT EXISTS chains ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, definition INTEGER NOT NULL,"
    " rotation INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS backups ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, chain INTEGER NOT NULL,"
    " start_stamp INTEGER NOT NULL, end_stamp INTEGER NOT NULL);"
    // A stored file body, shared by the versions a file had while it stayed
    // identical: content/<id> with its signature content/<id>.sig, or, with base
    // set, the delta content/<id>.d that makes it from the content base. stored is
    // the bytes on disk the quota counts; run and run_bytes count a whole one's
    // deltas (server/content_files.h); signature holds a whole one's small
    // signature instead of its .sig file.
    "CREATE TABLE IF NOT EXISTS contents ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, size INTEGER NOT NULL,"
    " base INTEGER, stored INTEGER, run INTEGER NOT NULL DEFAULT 0, run_bytes INTEGER NOT NULL DEFAULT 0,"
    " signature BLOB);"
    "CREATE TABLE IF NOT EXISTS versions ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, backup INTEGER NOT NULL, chain INTEGER NOT NULL,"
    " path BLOB NOT NULL, is_dir INTEGER NOT NULL, attributes INTEGER NOT NULL,"
    " mtime INTEGER NOT NULL, size INTEGER NOT NULL, content INTEGER, end_stamp INTEGER NOT NULL,"
    " UNIQUE (backup, path));"
    "CREATE INDEX IF NOT EXISTS versions_of_path ON versions (chain, path, backup);"
    // A deletion asks, for each content of a deleted chain, whether any version
    // still names it.
    "CREATE INDEX IF NOT EXISTS versions_of_content ON versions (content);"
    "CREATE INDEX IF NOT EXISTS backups_of_chain ON backups (chain);"
    // Versions whose body the start-up check found missing or damaged, kept for
    // the administrator.
    "CREATE TABLE IF NOT EXISTS quarantine ("
    " version INTEGER NOT NULL, backup INTEGER NOT NULL, chain INTEGER NOT NULL, path BLOB NOT NULL,"
    " size INTEGER NOT NULL, content INTEGER NOT NULL, reason TEXT NOT NULL, stamp INTEGER NOT NULL);"
    // The bytes of an account's mail spool and configuration copies, as counted
    // into its quota_used when they were last measured.
    "CREATE TABLE IF NOT EXISTS kept_files ("
    " user_group INTEGER NOT NULL, user_number INTEGER NOT NULL, bytes INTEGER NOT NULL,"
    " PRIMARY KEY (user_group, user_number));";

// The index and SQLite's side files, owner-only: they hold every account's keys.
// An index that exists is never opened here: closing a descriptor of it drops
// every lock this process holds on it, SQLite's connections' too, and another
// process (add-user beside a running server) would then take itself for the
// index's last user and remove its log under the connections still using it.
bool make_private_files(const std::string& index) {
  int fd = ::open(index.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);
  else if (errno != EEXIST)
    return false;
  for (const char* suffix : {"", "-wal", "-shm"})
    if (::chmod((index + suffix).c_str(), 0600) != 0 && errno != ENOENT) return false;
  return true;
}

// The columns a data folder made before deltas lacks; its contents are all whole.
constexpr const char* kContentColumns[][2] = {{"base", "base INTEGER"},
                                             {"stored", "stored INTEGER"},
                                             {"run", "run INTEGER NOT NULL DEFAULT 0"},
                                             {"run_bytes", "run_bytes INTEGER NOT NULL DEFAULT 0"},
                                             {"signature", "signature BLOB"}};

}  // namespace

Store::~Store() {
  stmts_.clear();  // a handle with statements left does not close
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

Store::SharedRead::SharedRead(Store& store) : store_(store) {
  std::lock_guard<std::mutex> lock(store_.m_);
  open_ = store_.db_ && store_.Exec("BEGIN;");
}

Store::SharedRead::~SharedRead() {
  if (!open_) return;
  std::lock_guard<std::mutex> lock(store_.m_);
  // A read ends without a failure worth telling; a failed lookup already told its own.
  if (sqlite3_get_autocommit(store_.db_) == 0) sqlite3_exec(store_.db_, "COMMIT;", nullptr, nullptr, nullptr);
}

StmtUse Store::Use(const char* sql) {
  auto it = stmts_.find(sql);
  if (it == stmts_.end()) {
    auto made = std::make_unique<Stmt>(db_, sql);
    if (!*made) return StmtUse(nullptr);  // not kept: the next use tries again
    it = stmts_.emplace(sql, std::move(made)).first;
  }
  return StmtUse(it->second.get());
}

bool Store::Run(const char* sql) {
  StmtUse s = Use(sql);
  if (s && s->Step() == SQLITE_DONE) return true;
  return Fail(sql);
}

bool Store::Open(const std::string& data_dir, bool create) {
  std::lock_guard<std::mutex> lock(m_);
  std::string path = data_dir + "/" + INDEX_FILE;
  if (create && !make_private_dir(data_dir)) {
    error_ = "cannot create the data folder " + data_dir;
    return false;
  }
  if (create && !make_private_files(path)) {
    error_ = "cannot make the index owner-only: " + std::string(std::strerror(errno));
    return false;
  }
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) return Fail("open");
  // Another connection or process (the admin commands) may hold the write lock:
  // wait for it, on this connection's own thread only.
  sqlite3_busy_timeout(db_, INDEX_BUSY_TIMEOUT_MS);
  // A commit is written to the log at once (a killed server loses nothing) but
  // reaches the disk only at the flusher's next sync: a power cut may take back
  // the last confirmations, never leave the index torn; the files they named are
  // swept at the next start and the client sends them again.
  if (!Exec("PRAGMA synchronous=NORMAL;")) return false;
  // The flusher checkpoints, on its own thread rather than in a commit
  // (server/durability.h).
  if (!Exec("PRAGMA wal_autocheckpoint=0;")) return false;
  if (!create) return true;
  // The side files exist once WAL is on; they get the index's mode.
  return Exec("PRAGMA journal_mode=WAL;") && Exec(kSchema) && Upgrade() && (make_private_files(path) || Fail("chmod"));
}

void Store::SetBusyTimeout(int ms) {
  std::lock_guard<std::mutex> lock(m_);
  if (db_) sqlite3_busy_timeout(db_, ms);
}

bool Store::Upgrade() {
  // Under the write lock: another process may be upgrading the same index.
  if (!Exec("BEGIN IMMEDIATE;")) return false;
  std::set<std::string> have;
  {
    Stmt info(db_, "PRAGMA table_info(contents);");
    while (info && info.Step() == SQLITE_ROW) have.insert(info.ColBytes(1));
  }
  std::string sql;
  for (const auto& column : kContentColumns)
    if (!have.count(column[0])) sql += std::string("ALTER TABLE contents ADD COLUMN ") + column[1] + ";";
  if (!sql.empty()) sql += "UPDATE contents SET stored = size WHERE stored IS NULL;";
  if (Exec((sql + "COMMIT;").c_str())) return true;
  Exec("ROLLBACK;");
  return false;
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
  StmtUse s = Use(
      "SELECT blocked, quota_total, quota_used, login_key, stored1, stored2 FROM accounts"
      " WHERE user_group = ?1 AND user_number = ?2;");
  if (!s) {
    Fail("prepare");
    return std::nullopt;
  }
  s->Int(1, group).Int(2, number);
  int step = s->Step();
  if (step == SQLITE_DONE && failed) *failed = false;
  if (step != SQLITE_ROW) {
    if (step != SQLITE_DONE) Fail("find account");
    return std::nullopt;
  }
  Account a;
  a.group = group;
  a.number = number;
  a.blocked = s->ColInt(0) != 0;
  a.quota_total = static_cast<uint64_t>(s->ColInt(1));
  a.quota_used = static_cast<uint64_t>(s->ColInt(2));
  // A damaged row is no account: nobody can log into it.
  if (!s->ColBlob(3, a.login_key, 16) || !s->ColBlob(4, a.stored1, 16) || !s->ColBlob(5, a.stored2, 16)) {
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

uint32_t Store::NewDefinition(uint16_t group, uint32_t number, size_t max) {
  std::lock_guard<std::mutex> lock(m_);
  // The count and the insert are one statement, so two sessions cannot both pass it.
  Stmt s(db_,
         "INSERT INTO definitions (user_group, user_number) SELECT ?1, ?2"
         " WHERE ?3 = 0 OR (SELECT COUNT(*) FROM definitions WHERE user_group = ?1 AND user_number = ?2) < ?3;");
  if (!s) {
    Fail("prepare");
    return 0;
  }
  s.Int(1, group).Int(2, number).Int(3, static_cast<int64_t>(max));
  if (s.Step() != SQLITE_DONE) {
    Fail("insert definition");
    return 0;
  }
  if (sqlite3_changes(db_) != 1) {
    error_ = "the account has its " + std::to_string(max) + " definitions already";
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

bool Store::Checkpoint() {
  std::lock_guard<std::mutex> lock(m_);
  return Exec("PRAGMA wal_checkpoint(PASSIVE);");
}

}  // namespace brisko::server
