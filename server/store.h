#pragma once
// The server's index: accounts, the ids it hands out and every stored version, in
// SQLite under the data folder ("index.sqlite", owner-only like the folder). Each
// logged-in connection opens an object of its own, so one slow call (another
// process holding the write lock) stalls only its own connection; each call is one
// short transaction.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/sqlite_stmt.h"

namespace brisko::server {

constexpr const char* INDEX_FILE = "index.sqlite";
// How long a call waits for another connection's write lock before it fails.
constexpr int INDEX_BUSY_TIMEOUT_MS = 10000;
// The same for the handle every login shares: a login never waits seconds.
constexpr int LOGIN_INDEX_BUSY_TIMEOUT_MS = 250;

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

  // Opens the index; with create, first makes the folder and the index (schema
  // included) when missing and leaves both to their owner alone. false with the
  // reason in Error().
  bool Open(const std::string& data_dir, bool create = true);
  // How long a call waits for a lock another connection holds (INDEX_BUSY_TIMEOUT_MS
  // once opened).
  void SetBusyTimeout(int ms);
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

  // A new definition id of the account: never 0. 0 on a failure, or when the
  // account already has max definitions (0: no limit).
  uint32_t NewDefinition(uint16_t group, uint32_t number, size_t max = 0);
  std::vector<uint32_t> Definitions(uint16_t group, uint32_t number);

  // The key block and access key text the client keeps on the server.
  bool PutUploadedKey(uint16_t group, uint32_t number, const std::string& key_text,
                      const std::vector<uint8_t>& key_block);
  struct UploadedKey {
    std::string key_text;
    std::vector<uint8_t> key_block;
  };
  std::optional<UploadedKey> FindUploadedKey(uint16_t group, uint32_t number);

  // ----- Full copies (chains), the backups inside them and their versions
  // (store_backups.cpp). Every id is checked against the account: one of another
  // account is refused like one that does not exist.

  // With *failed set, a 0 or false of the calls below is no verdict on the ids:
  // the index failed (busy past its time-out, its disk full, ...) or, for the calls
  // that create, wanted() turned false once the write lock was held. Nothing is
  // created then.

  // A new full copy of the definition; 0 when refused or on a failure. rotation
  // names the copy the client means to replace (0 none); one of another account
  // refuses the request, one that is gone is no matter.
  uint64_t NewChain(uint16_t group, uint32_t number, uint32_t def, uint64_t rotation, bool* failed = nullptr,
                    const std::function<bool()>& wanted = nullptr);
  // A new backup in the definition's chain, starting at stamp; 0 when refused.
  uint64_t NewBackup(uint16_t group, uint32_t number, uint32_t def, uint64_t chain, uint64_t stamp,
                     bool* failed = nullptr, const std::function<bool()>& wanted = nullptr);
  // Whether backup belongs to chain, chain to def and def to the account (and
  // rotation is 0, gone or the account's own).
  bool BackupIsOwn(uint16_t group, uint32_t number, uint32_t def, uint64_t chain, uint64_t backup,
                   uint64_t rotation, bool* failed = nullptr);

  struct Version {
    uint64_t id = 0;
    uint64_t backup = 0;
    std::string path;
    bool is_dir = false;
    uint32_t attributes = 0;
    uint32_t mtime = 0;
    uint64_t size = 0;
    uint64_t content = 0;  // 0 for a folder
    uint64_t end_stamp = 0;
  };
  // Whether the backup holds a version of path; nullopt when the index failed.
  std::optional<bool> InBackup(uint64_t backup, const std::string& path);
  // The newest version of a file path in the chain from a backup before this one.
  // With signature given, it receives the content's signature when the index row
  // holds it (empty when it is in the content's file).
  std::optional<Version> LatestBefore(uint64_t chain, uint64_t backup, const std::string& path, bool* failed,
                                      std::string* signature = nullptr);
  std::vector<Version> VersionsOf(uint64_t backup);

  // Lookups made while one is alive (a block's names) share one read of the index,
  // which takes its locks once instead of at every lookup; they see the index as it
  // was at the first of them. Only reads may run meanwhile.
  class SharedRead {
   public:
    explicit SharedRead(Store& store);
    ~SharedRead();
    SharedRead(const SharedRead&) = delete;
    SharedRead& operator=(const SharedRead&) = delete;

   private:
    Store& store_;
    bool open_;
  };

  enum class Stored { Ok, InBackup, OverQuota, Failed };
  // Records v in its backup (v.backup) of chain in one transaction. With
  // new_content_size set, v's content is new: a content row is made, place(id)
  // puts its files in place, and the bytes count in the quota. Otherwise
  // v.content names an existing content. On Ok, *total and *used are the quota
  // after it. When place ran but the transaction did not commit, unplace(id).
  Stored AddVersion(uint16_t group, uint32_t number, uint64_t chain, const Version& v,
                    std::optional<uint64_t> new_content_size, const std::function<bool(uint64_t)>& place,
                    const std::function<void(uint64_t)>& unplace, uint64_t* total, uint64_t* used);
  // One version of a group committed together (AddVersions): the arguments of
  // AddVersion, and its outcome.
  struct NewVersion {
    Version v;
    std::optional<uint64_t> new_content_size;
    std::function<bool(uint64_t)> place;
    std::function<void(uint64_t)> unplace;
    // With new content: a delta of reverse_size bytes that makes the content
    // reverse_of (the version this one was patched from) from the new one. It
    // replaces reverse_of's whole body when that is still whole and its run has
    // room (server/content_files.h); place_reverse(reverse_of) puts its file in
    // place, unplace_reverse(reverse_of) takes it away when the commit fails.
    uint64_t reverse_of = 0;
    uint64_t reverse_size = 0;
    // With new content: its signature when small enough for the row
    // (SIGNATURE_IN_INDEX_MAX); empty when it is in a file.
    std::string signature;
    std::function<bool(uint64_t)> place_reverse;
    std::function<void(uint64_t)> unplace_reverse;
    Stored result = Stored::Failed;
    bool reversed = false;  // reverse_of is kept as the delta now: its whole files are to go
    uint64_t total = 0, used = 0;
    std::string error;  // why it failed
  };
  // Records each version in order as AddVersion would, all in one transaction:
  // each one sees the ones before it (quota, paths already in the backup), one
  // that fails leaves the others alone, and a commit that fails fails them all.
  // before_commit, when given, runs once every file is in place and before the
  // commit (to make them durable first); false fails them all too.
  void AddVersions(uint16_t group, uint32_t number, uint64_t chain, const std::vector<NewVersion*>& batch,
                   const std::function<bool()>& before_commit = nullptr);
  // Every stored body the index names and the size its file must have (for the
  // start-up check and the sweep of files the index does not name).
  struct ContentRow {
    uint64_t id = 0;
    uint64_t size = 0;    // of the version
    uint64_t stored = 0;  // on disk: the whole body's size, or the delta's
    uint64_t base = 0;    // the content its delta is against; 0 when kept whole
    bool signature_in_index = false;  // a whole one's signature is in its row, not a file
  };
  std::optional<std::vector<ContentRow>> Contents();
  // The content and, while it is kept as a delta, the content that delta is
  // against, and so on to a whole one (last). The chain ends early (its last row
  // still has a base) when a link is missing; nullopt when the index failed.
  std::optional<std::vector<ContentRow>> ContentChain(uint64_t content);
  // A version moved out of the index because its body is lost or damaged.
  struct Quarantined {
    uint64_t version = 0, backup = 0, content = 0;
    std::string path, reason;
  };
  // Moves every version naming one of these contents, with the reason, to the
  // quarantine table, drops the contents and takes their bytes off their accounts'
  // quota: restores and the next backups no longer count on them. The contents kept
  // as deltas that lead to one of them go too, added to reasons. One transaction.
  std::optional<std::vector<Quarantined>> Quarantine(std::map<uint64_t, std::string>* reasons);
  // The chain's end stamp of its backup, as the last confirmation left it.
  uint64_t BackupEndStamp(uint64_t backup);

  // ----- Restores (store_restore.cpp).

  // The stored version with this id when it belongs to the account; nullopt when it
  // does not, or, with *failed set, when the index could not be read.
  std::optional<Version> OwnVersion(uint16_t group, uint32_t number, uint64_t id, bool* failed);
  // Every version of the backup whose path starts with prefix, by path (so a
  // folder comes before its content); nullopt when the backup is not the
  // account's or the index failed.
  std::optional<std::vector<Version>> BackupListing(uint16_t group, uint32_t number, uint32_t def, uint64_t chain,
                                                    uint64_t backup, const std::string& prefix);

  // ----- Files an account keeps beside its versions: its mail spool and its
  // configuration copies (store_kept_files.cpp). Their bytes count in quota_used.

  // One transaction: the bytes they take on disk now replace the ones counted
  // before (quota_used follows the difference), then `adding` bytes more are
  // counted when they fit in the quota, else the answer is OverQuota. On Ok and
  // OverQuota, *total and *used are the quota after it.
  Stored KeepFiles(uint16_t group, uint32_t number, uint64_t on_disk, uint64_t adding, uint64_t* total,
                   uint64_t* used);
  // Every account's group and number.
  std::vector<std::pair<uint16_t, uint32_t>> AccountIds();

  // ----- Deletions (store_deletions.cpp), each one transaction. A chain or
  // definition that is gone, or is not the account's, deletes nothing and still
  // succeeds. freed receives the contents no version names any more (their files
  // are the caller's to remove); their bytes leave the quota. On success *total
  // and *used are the quota after it.
  bool DeleteChain(uint16_t group, uint32_t number, uint64_t chain, std::vector<uint64_t>* freed, uint64_t* total,
                   uint64_t* used);
  // The definition with every chain still in it.
  bool DeleteDefinition(uint16_t group, uint32_t number, uint32_t def, std::vector<uint64_t>* freed,
                        uint64_t* total, uint64_t* used);

  // Copies the committed log into the index file (the flusher's, after its sync).
  bool Checkpoint();

 private:
  bool Exec(const char* sql);
  // Adds what an index made by an earlier server lacks.
  bool Upgrade();
  // The rows of a statement selecting id, size, stored and base.
  std::optional<std::vector<ContentRow>> ReadContentRows(Stmt& s, const char* what);
  // The handle's statement for sql, prepared at its first use (under m_); false
  // when it cannot be prepared. The busiest requests use these: a statement costs
  // more to prepare than to run.
  StmtUse Use(const char* sql);
  // Runs a statement that returns no rows through Use.
  bool Run(const char* sql);
  bool Fail(const char* what);
  // Runs sql, an INSERT of one row that selects nothing when the ids bound by bind
  // are not the account's, in a transaction that takes the write lock first and
  // commits only while wanted() holds. The new row's id; 0 when nothing was
  // inserted, with not_own in error_ unless *failed.
  uint64_t InsertOwned(const std::string& sql, const std::function<void(Stmt&)>& bind, const char* what,
                       const std::string& not_own, bool* failed, const std::function<bool()>& wanted);
  // Inside a transaction: the chains' versions, backups and rows, the contents
  // left unnamed, and the quota.
  // One transaction: the chains the query (?1 group, ?2 number, ?3 id) lists are
  // dropped, then also() runs, and the quota is read back.
  bool DeleteChainsOf(uint16_t group, uint32_t number, const char* select, int64_t id, const char* what,
                      const std::function<bool()>& also, std::vector<uint64_t>* freed, uint64_t* total,
                      uint64_t* used);
  bool DropChains(uint16_t group, uint32_t number, const std::vector<uint64_t>& chains,
                  std::vector<uint64_t>* freed);
  bool ReadQuota(uint16_t group, uint32_t number, uint64_t* total, uint64_t* used);
  struct VersionStatements;
  // One version inside AddVersions' transaction, in a savepoint of its own.
  void AddOneVersion(VersionStatements& st, uint16_t group, uint32_t number, uint64_t chain, NewVersion& n);

  std::mutex m_;
  sqlite3* db_ = nullptr;
  std::map<std::string, std::unique_ptr<Stmt>, std::less<>> stmts_;  // finalized before db_ closes
  std::string error_;
};

}  // namespace brisko::server
