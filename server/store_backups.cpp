// The index's full copies, backups and stored versions.
#include <algorithm>
#include <limits>

#include "server/content_files.h"
#include "server/sqlite_stmt.h"
#include "server/store.h"
#include "server/store_rows.h"

namespace brisko::server {

namespace {

// SQL condition that holds only when definition ?3 belongs to account ?1/?2. Every statement that
// uses it binds the group as ?1, the number as ?2 and the definition as ?3.
constexpr const char* kOwnDefinition =
    "EXISTS (SELECT 1 FROM definitions WHERE id = ?3 AND user_group = ?1 AND user_number = ?2)";

// A chain id of another account: refused. One that is gone (deleted, never made)
// names nothing to replace and is no matter.
constexpr const char* kRotationAllowed =
    "(?9 = 0 OR NOT EXISTS (SELECT 1 FROM chains c JOIN definitions d ON d.id = c.definition"
    " WHERE c.id = ?9 AND (d.user_group <> ?1 OR d.user_number <> ?2)))";

// Ids go out as u64 and 0 means none: a row id outside 1..2^63 is no id.

}  // namespace

// Takes the write lock, checks wanted(), runs the one-row INSERT … SELECT … WHERE and commits.
// *failed stays true on every path except two: the insert selected nothing (a verdict on the ids),
// or it committed.
uint64_t Store::InsertOwned(const std::string& sql, const std::function<void(Stmt&)>& bind, const char* what,
                            const std::string& not_own, bool* failed, const std::function<bool()>& wanted) {
  // Lets callers pass no failed pointer while the code below can still write through it
  // unconditionally.
  bool failed_here = true;
  if (!failed) failed = &failed_here;
  *failed = true;
  // The lock is taken before anything is decided: a request may wait for it longer
  // than its client waits for the answer.
  if (!Exec("BEGIN IMMEDIATE;")) {
    // Exec left its own reason in error_; the step's name is put in front of it for the log.
    error_ = std::string(what) + ": " + error_;
    return 0;
  }
  // Rolls back only while a transaction is still open (autocommit is off). It returns its
  // argument, so each failure path can end with return undo(0).
  auto undo = [this](uint64_t result) {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    return result;
  };
  // Checked after the lock is held: a request that waited past its client's patience creates
  // nothing. *failed stays true, so the caller does not take the 0 as a refusal.
  if (wanted && !wanted()) {
    error_ = "nobody waits for the answer any more";
    return undo(0);
  }
  Stmt s(db_, sql.c_str());
  if (!s) return Fail("prepare"), undo(0);
  bind(s);
  if (s.Step() != SQLITE_DONE) return Fail(what), undo(0);
  // The WHERE made the SELECT empty because an id is not the account's, so no row was inserted.
  // This is an answer, not a failure, hence *failed = false.
  if (sqlite3_changes(db_) != 1) {
    *failed = false;
    error_ = not_own;
    return undo(0);
  }
  const uint64_t id = as_id(sqlite3_last_insert_rowid(db_));
  // A failed commit leaves *failed true and rolls back, so the row that was just inserted does not
  // survive.
  if (!Exec("COMMIT;")) {
    error_ = std::string(what) + ": " + error_;
    return undo(0);
  }
  *failed = false;
  return id;
}

uint64_t Store::NewChain(uint16_t group, uint32_t number, uint32_t def, uint64_t rotation, bool* failed,
                         const std::function<bool()>& wanted) {
  std::lock_guard<std::mutex> lock(m_);
  // The rotation is bound as ?9 because kRotationAllowed names it so. A rotation of 0, or one
  // whose chain no longer exists, passes; one of another account makes the SELECT empty.
  return InsertOwned(
      std::string("INSERT INTO chains (definition, rotation) SELECT ?3, ?9 WHERE ") + kOwnDefinition + " AND " +
          kRotationAllowed + ";",
      [&](Stmt& s) { s.Int(1, group).Int(2, number).Int(3, def).Int(9, static_cast<int64_t>(rotation)); },
      "insert chain",
      "definition " + std::to_string(def) + " or chain " + std::to_string(rotation) + " is not the account's",
      failed, wanted);
}

uint64_t Store::NewBackup(uint16_t group, uint32_t number, uint32_t def, uint64_t chain, uint64_t stamp,
                          bool* failed, const std::function<bool()>& wanted) {
  std::lock_guard<std::mutex> lock(m_);
  // Both stamps start at the given stamp (?5). AddOneVersion later moves end_stamp to each
  // recorded version's end stamp. The chain must belong to def, and def to the account.
  return InsertOwned(
      std::string("INSERT INTO backups (chain, start_stamp, end_stamp) SELECT ?4, ?5, ?5 WHERE ") + kOwnDefinition +
          " AND EXISTS (SELECT 1 FROM chains WHERE id = ?4 AND definition = ?3);",
      [&](Stmt& s) {
        s.Int(1, group).Int(2, number).Int(3, def).Int(4, static_cast<int64_t>(chain));
        s.Int(5, static_cast<int64_t>(stamp));
      },
      "insert backup",
      "chain " + std::to_string(chain) + " of definition " + std::to_string(def) + " is not the account's", failed,
      wanted);
}

bool Store::BackupIsOwn(uint16_t group, uint32_t number, uint32_t def, uint64_t chain, uint64_t backup,
                        uint64_t rotation, bool* failed) {
  std::lock_guard<std::mutex> lock(m_);
  if (failed) *failed = true;
  // A SELECT of ANDed EXISTS tests with no FROM always yields exactly one row, holding 1 or 0. Any
  // other step result therefore means the index failed.
  std::string sql = std::string("SELECT ") + kOwnDefinition +
                    " AND EXISTS (SELECT 1 FROM chains c JOIN backups b ON b.chain = c.id"
                    " WHERE c.id = ?4 AND c.definition = ?3 AND b.id = ?5) AND " +
                    kRotationAllowed + ";";
  Stmt s(db_, sql.c_str());
  if (!s) return Fail("prepare");
  s.Int(1, group).Int(2, number).Int(3, def).Int(4, static_cast<int64_t>(chain));
  s.Int(5, static_cast<int64_t>(backup)).Int(9, static_cast<int64_t>(rotation));
  if (s.Step() != SQLITE_ROW) return Fail("find backup");
  if (failed) *failed = false;
  // *failed is already false here, so a false return below is a verdict that some id is not the
  // account's.
  if (s.ColInt(0) == 1) return true;
  error_ = "backup " + std::to_string(chain) + "/" + std::to_string(backup) + " of definition " +
           std::to_string(def) + " is not the account's";
  return false;
}

std::optional<bool> Store::InBackup(uint64_t backup, const std::string& path) {
  std::lock_guard<std::mutex> lock(m_);
  // Uses the handle's cached statement because this lookup runs per path. The path is bound as a
  // blob, so it is compared byte for byte.
  StmtUse s = Use("SELECT 1 FROM versions WHERE backup = ?1 AND path = ?2;");
  if (!s) return Fail("prepare"), std::nullopt;
  s->Int(1, static_cast<int64_t>(backup)).Blob(2, path.data(), path.size());
  int step = s->Step();
  if (step == SQLITE_ROW) return true;
  if (step == SQLITE_DONE) return false;
  Fail("find version");
  return std::nullopt;
}

std::optional<Store::Version> Store::LatestBefore(uint64_t chain, uint64_t backup, const std::string& path,
                                                  bool* failed, std::string* signature) {
  std::lock_guard<std::mutex> lock(m_);
  *failed = true;
  // Only file versions (is_dir = 0) from backups with a smaller id in the same chain qualify. The
  // newest of them comes first, so LIMIT 1 keeps it. The LEFT JOIN keeps the version even without
  // a content row.
  StmtUse s = Use(
      "SELECT v.id, v.backup, v.attributes, v.mtime, v.size, v.content, v.end_stamp, c.signature FROM versions v"
      " LEFT JOIN contents c ON c.id = v.content"
      " WHERE v.chain = ?1 AND v.path = ?2 AND v.backup < ?3 AND v.is_dir = 0 ORDER BY v.backup DESC LIMIT 1;");
  if (!s) return Fail("prepare"), std::nullopt;
  s->Int(1, static_cast<int64_t>(chain)).Blob(2, path.data(), path.size()).Int(3, static_cast<int64_t>(backup));
  int step = s->Step();
  // SQLITE_DONE means no earlier version exists: nullopt with *failed false. Any other result is
  // an index failure.
  if (step != SQLITE_ROW) {
    if (step == SQLITE_DONE) *failed = false;
    else Fail("find version");
    return std::nullopt;
  }
  *failed = false;
  Version v;
  v.id = as_id(s->ColInt(0));
  v.backup = as_id(s->ColInt(1));
  v.path = path;
  v.attributes = static_cast<uint32_t>(s->ColInt(2));
  v.mtime = static_cast<uint32_t>(s->ColInt(3));
  v.size = static_cast<uint64_t>(s->ColInt(4));
  v.content = as_id(s->ColInt(5));
  v.end_stamp = static_cast<uint64_t>(s->ColInt(6));
  if (signature) *signature = s->ColBytes(7);
  return v;
}

std::vector<Store::Version> Store::VersionsOf(uint64_t backup) {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<Version> out;
  // A statement that cannot be prepared, or a step that fails, ends the list early. The caller
  // cannot tell this from a backup with fewer versions.
  Stmt s(db_,
         "SELECT id, path, is_dir, attributes, mtime, size, content, end_stamp FROM versions"
         " WHERE backup = ?1 ORDER BY path;");
  if (!s) return out;
  s.Int(1, static_cast<int64_t>(backup));
  while (s.Step() == SQLITE_ROW) {
    Version v;
    v.id = as_id(s.ColInt(0));
    v.backup = backup;
    read_version_columns(s, v);
    out.push_back(std::move(v));
  }
  return out;
}

Store::Stored Store::AddVersion(uint16_t group, uint32_t number, uint64_t chain, const Version& v,
                                std::optional<uint64_t> new_content_size, const std::function<bool(uint64_t)>& place,
                                const std::function<void(uint64_t)>& unplace, uint64_t* total, uint64_t* used) {
  // Wraps the single version as a one-item batch. reverse_of stays 0, so no reversal is planned,
  // and no before_commit hook runs.
  NewVersion n;
  n.v = v;
  n.new_content_size = new_content_size;
  n.place = place;
  n.unplace = unplace;
  AddVersions(group, number, chain, {&n});
  *total = n.total;
  *used = n.used;
  return n.result;
}

// The statements of AddVersions, kept prepared by the handle.
struct Store::VersionStatements {
  // Every statement comes from Use, so it is prepared once per handle and reused by later batches.
  // This object is built after BEGIN, inside the transaction.
  explicit VersionStatements(Store& s)
      : quota(s.Use("SELECT quota_total, quota_used FROM accounts WHERE user_group = ?1 AND user_number = ?2;")),
        seen(s.Use("SELECT 1 FROM versions WHERE backup = ?1 AND path = ?2;")),
        base(s.Use("SELECT stored, base, run, run_bytes FROM contents WHERE id = ?1;")),
        content(s.Use("INSERT INTO contents (size, stored, run, run_bytes, signature) VALUES (?1, ?1, ?2, ?3, ?4);")),
        // A delta has no signature: only whole contents are bases.
        reverse(s.Use("UPDATE contents SET base = ?2, stored = ?3, run = 0, run_bytes = 0, signature = NULL"
                      " WHERE id = ?1;")),
        insert(s.Use("INSERT INTO versions (backup, chain, path, is_dir, attributes, mtime, size, content, end_stamp)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);")),
        end(s.Use("UPDATE backups SET end_stamp = ?2 WHERE id = ?1;")),
        grow(s.Use("UPDATE accounts SET quota_used = MAX(0, quota_used + ?3)"
                   " WHERE user_group = ?1 AND user_number = ?2;")) {}
  // One statement that cannot be prepared makes the whole batch fail before any version is tried.
  bool ok() const { return quota && seen && base && content && reverse && insert && end && grow; }
  StmtUse quota, seen, base, content, reverse, insert, end, grow;
};

namespace {

// Whether a new version's reverse delta replaces its base's whole body, and what
// the new whole one's run then holds.
struct Reversal {
  bool ok = false;
  int64_t base_stored = 0;  // the bytes the base's whole body frees
  int64_t run = 0, run_bytes = 0;
};

// false when the index could not be read.
bool plan_reversal(Stmt& base, const Store::NewVersion& n, Reversal* r) {
  // Without new content or a reverse_of there is nothing to plan. r keeps ok = false and the call
  // still succeeds.
  if (!n.new_content_size || n.reverse_of == 0) return true;
  base.Reset().Int(1, static_cast<int64_t>(n.reverse_of));
  const int step = base.Step();
  // Column 1 is the base's own base: 0 means its body is still whole. The new whole content
  // continues the base's run. For example, run 2 with run_bytes 300 and a 50-byte delta gives run
  // 3 and run_bytes 350. This is allowed only if 3 ≤ DELTA_RUN_MAX and 350 does not exceed the new
  // content's size.
  if (step == SQLITE_ROW && base.ColInt(1) == 0) {
    r->base_stored = base.ColInt(0);
    r->run = base.ColInt(2) + 1;
    r->run_bytes = base.ColInt(3) + static_cast<int64_t>(n.reverse_size);
    // Another session's version may have made it a delta already; a run ends
    // with its bounds (server/content_files.h).
    r->ok = r->run <= static_cast<int64_t>(DELTA_RUN_MAX) &&
            r->run_bytes <= static_cast<int64_t>(*n.new_content_size);
  }
  base.Reset();
  // A missing base row (SQLITE_DONE) is no failure: the version is then stored without a reversal.
  return step == SQLITE_ROW || step == SQLITE_DONE;
}

}  // namespace

void Store::AddVersions(uint16_t group, uint32_t number, uint64_t chain, const std::vector<NewVersion*>& batch,
                        const std::function<bool()>& before_commit) {
  std::lock_guard<std::mutex> lock(m_);
  auto fail_all = [&](const std::string& why) {
    for (NewVersion* n : batch) {
      n->result = Stored::Failed;
      n->error = why;
    }
  };
  // BEGIN IMMEDIATE takes the write lock before any quota is read, so no other connection can
  // change the quota between the check and the update.
  if (!Run("BEGIN IMMEDIATE;")) return fail_all(error_);
  VersionStatements st(*this);
  if (!st.ok()) {
    Fail("prepare");
    Exec("ROLLBACK;");
    return fail_all(error_);
  }
  // Each version runs in its own savepoint. A version that is refused or fails rolls back only its
  // own rows, and later versions see only the earlier ones that succeeded.
  for (NewVersion* n : batch) AddOneVersion(st, group, number, chain, *n);
  // A false hook, or a failed COMMIT, falls through to the rollback below with error_ as the
  // reason shared by all versions.
  if (before_commit && !before_commit()) error_ = "the stored files could not be made durable";
  else if (Run("COMMIT;")) return;
  std::string why = error_;
  Exec("ROLLBACK;");
  // Versions that failed already undid their files in give_up. Here the new content of each Ok
  // version, and each reverse delta that replaced a base, are taken back, since the rollback
  // dropped their rows.
  for (NewVersion* n : batch) {
    if (n->result == Stored::Ok && n->new_content_size) n->unplace(n->v.content);
    if (n->reversed) n->unplace_reverse(n->reverse_of);
    n->reversed = false;
    n->result = Stored::Failed;
    n->error = why;
  }
}

// Order of steps: quota, reversal plan, quota check, duplicate path, content row and its files,
// reversal, version row, backup end stamp, quota update. Any failure undoes only this savepoint.
void Store::AddOneVersion(VersionStatements& st, uint16_t group, uint32_t number, uint64_t chain, NewVersion& n) {
  Version& v = n.v;
  n.result = Stored::Failed;
  n.reversed = false;
  if (!Run("SAVEPOINT version;")) {
    n.error = error_;
    return;
  }
  uint64_t content = v.content;
  bool placed = false, placed_reverse = false;
  // Rolling back to the savepoint and then releasing it keeps the outer transaction open for the
  // next version. n.error is set only for Failed; InBackup and OverQuota carry no reason.
  auto give_up = [&](Stored why) {
    if (why == Stored::Failed) n.error = error_;
    Exec("ROLLBACK TO version;");
    Exec("RELEASE version;");
    if (placed) n.unplace(content);
    if (placed_reverse) n.unplace_reverse(n.reverse_of);
    n.result = why;
  };
  // Read inside the transaction, so it already counts the earlier versions of this batch.
  st.quota->Reset().Int(1, group).Int(2, number);
  if (st.quota->Step() != SQLITE_ROW) return Fail("find account"), give_up(Stored::Failed);
  n.total = static_cast<uint64_t>(st.quota->ColInt(0));
  n.used = static_cast<uint64_t>(st.quota->ColInt(1));
  st.quota->Reset();
  Reversal rev;
  if (!plan_reversal(*st.base, n, &rev)) return Fail("find base content"), give_up(Stored::Failed);
  // The quota counts the bytes kept: a reversal frees the base's whole body.
  int64_t grows = static_cast<int64_t>(n.new_content_size.value_or(0));
  // For example, 1000 new bytes with a 200-byte delta replacing a 900-byte whole base give 1000 +
  // 200 − 900 = 300 bytes more. A negative result frees quota and skips the check.
  if (rev.ok) grows += static_cast<int64_t>(n.reverse_size) - rev.base_stored;
  const auto more = static_cast<uint64_t>(std::max<int64_t>(grows, 0));
  // Written so nothing overflows. With total 1000, used 800 and more 300, the test is 800 > 700,
  // so the answer is OverQuota.
  if (more > 0 && (more > n.total || n.used > n.total - more)) return give_up(Stored::OverQuota);

  st.seen->Reset().Int(1, static_cast<int64_t>(v.backup)).Blob(2, v.path.data(), v.path.size());
  int step = st.seen->Step();
  st.seen->Reset();
  // The path is already recorded in this backup: nothing is created and the outcome is InBackup.
  if (step == SQLITE_ROW) return give_up(Stored::InBackup);
  if (step != SQLITE_DONE) return Fail("find version"), give_up(Stored::Failed);

  if (n.new_content_size) {
    st.content->Reset().Int(1, static_cast<int64_t>(*n.new_content_size));
    st.content->Int(2, rev.ok ? rev.run : 0).Int(3, rev.ok ? rev.run_bytes : 0);
    if (!n.signature.empty()) st.content->Blob(4, n.signature.data(), n.signature.size());
    if (st.content->Step() != SQLITE_DONE) return Fail("insert content"), give_up(Stored::Failed);
    content = as_id(sqlite3_last_insert_rowid(db_));
    if (content == 0) return give_up(Stored::Failed);
    // Files are placed only once the row exists, so they can carry its id. A later failure in this
    // version unplaces them through give_up.
    placed = n.place(content);
    if (!placed) {
      error_ = "the stored files could not be put in place";
      return give_up(Stored::Failed);
    }
  }
  if (rev.ok) {
    // The delta is against the new content, which is why its row and files come first. The base's
    // row then points at the new content as its base.
    placed_reverse = n.place_reverse(n.reverse_of);
    if (!placed_reverse) {
      error_ = "the reverse delta could not be put in place";
      return give_up(Stored::Failed);
    }
    st.reverse->Reset().Int(1, static_cast<int64_t>(n.reverse_of)).Int(2, static_cast<int64_t>(content));
    if (st.reverse->Int(3, static_cast<int64_t>(n.reverse_size)).Step() != SQLITE_DONE)
      return Fail("keep the base as a delta"), give_up(Stored::Failed);
  }
  Stmt& ins = st.insert->Reset();
  ins.Int(1, static_cast<int64_t>(v.backup)).Int(2, static_cast<int64_t>(chain)).Blob(3, v.path.data(), v.path.size());
  ins.Int(4, v.is_dir ? 1 : 0).Int(5, v.attributes).Int(6, v.mtime).Int(7, static_cast<int64_t>(v.size));
  if (content) ins.Int(8, static_cast<int64_t>(content));
  ins.Int(9, static_cast<int64_t>(v.end_stamp));
  if (ins.Step() != SQLITE_DONE) return Fail("insert version"), give_up(Stored::Failed);

  // Every recorded version overwrites the backup's end stamp with its own, so the backup keeps the
  // last one recorded.
  st.end->Reset().Int(1, static_cast<int64_t>(v.backup)).Int(2, static_cast<int64_t>(v.end_stamp));
  if (st.end->Step() != SQLITE_DONE) return Fail("update backup"), give_up(Stored::Failed);
  if (grows != 0) {
    st.grow->Reset().Int(1, group).Int(2, number).Int(3, grows);
    if (st.grow->Step() != SQLITE_DONE) return Fail("update quota"), give_up(Stored::Failed);
  }
  if (!Run("RELEASE version;")) return give_up(Stored::Failed);
  // Stored back into n so the caller learns the new content id, and so AddVersions can unplace it
  // if the commit later fails.
  v.content = content;
  // Mirrors the MAX(0, …) clamp of the grow statement. With used 100 and grows −300, the result is
  // 0 rather than wrapping around.
  n.used = grows < 0 && static_cast<uint64_t>(-grows) > n.used ? 0 : n.used + static_cast<uint64_t>(grows);
  // Tells the caller that the base's whole files are now to go. It also tells AddVersions to take
  // the delta back if the commit fails.
  n.reversed = rev.ok;
  n.result = Stored::Ok;
}

std::optional<std::vector<Store::ContentRow>> Store::Contents() {
  std::lock_guard<std::mutex> lock(m_);
  // The fifth column is read by ReadContentRows as signature_in_index.
  Stmt s(db_, "SELECT id, size, stored, base, signature IS NOT NULL FROM contents;");
  if (!s) return Fail("prepare"), std::nullopt;
  return ReadContentRows(s, "list contents");
}

std::optional<std::vector<Store::ContentRow>> Store::ContentChain(uint64_t content) {
  std::lock_guard<std::mutex> lock(m_);
  // One statement: one snapshot, whatever is committed meanwhile.
  StmtUse s = Use(
      "WITH RECURSIVE chain(id, size, stored, base, depth) AS ("
      " SELECT id, size, stored, base, 0 FROM contents WHERE id = ?1"
      " UNION ALL SELECT c.id, c.size, c.stored, c.base, chain.depth + 1 FROM contents c"
      " JOIN chain ON c.id = chain.base WHERE chain.depth < ?2)"
      " SELECT id, size, stored, base FROM chain ORDER BY depth;");
  if (!s) return Fail("prepare"), std::nullopt;
  s->Int(1, static_cast<int64_t>(content)).Int(2, static_cast<int64_t>(DELTA_RUN_MAX));
  return ReadContentRows(*s, "find content");
}

std::optional<std::vector<Store::ContentRow>> Store::ReadContentRows(Stmt& s, const char* what) {
  std::vector<ContentRow> rows;
  int step;
  while ((step = s.Step()) == SQLITE_ROW) {
    ContentRow r;
    r.id = as_id(s.ColInt(0));
    r.size = static_cast<uint64_t>(s.ColInt(1));
    r.stored = static_cast<uint64_t>(s.ColInt(2));
    r.base = as_id(s.ColInt(3));
    // ContentChain selects only four columns, so its rows always report signature_in_index as
    // false.
    r.signature_in_index = s.Columns() > 4 && s.ColInt(4) != 0;
    rows.push_back(r);
  }
  // A step that fails drops the rows read so far: the caller gets nullopt, never a partial list.
  if (step != SQLITE_DONE) return Fail(what), std::nullopt;
  return rows;
}

uint64_t Store::BackupEndStamp(uint64_t backup) {
  std::lock_guard<std::mutex> lock(m_);
  Stmt s(db_, "SELECT end_stamp FROM backups WHERE id = ?1;");
  // A backup that does not exist and an index that failed both give 0.
  if (!s || s.Int(1, static_cast<int64_t>(backup)).Step() != SQLITE_ROW) return 0;
  return static_cast<uint64_t>(s.ColInt(0));
}

}  // namespace brisko::server
