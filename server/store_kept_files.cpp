// The index's count of what an account keeps beside its versions (its mail spool
// and configuration copies), inside the account's quota.
#include "server/sqlite_stmt.h"
#include "server/store.h"

namespace brisko::server {

// Under the lock and in one transaction, it recounts quota_used with the kept files at on_disk
// bytes, then adds adding if it fits. When it does not fit, the recount is still stored and
// OverQuota is returned. *used changes only after the commit.
Store::Stored Store::KeepFiles(uint16_t group, uint32_t number, uint64_t on_disk, uint64_t adding, uint64_t* total,
                               uint64_t* used) {
  std::lock_guard<std::mutex> lock(m_);
  if (!Exec("BEGIN IMMEDIATE;")) return Stored::Failed;
  auto give_up = [this](const char* what) {
    Fail(what);
    Exec("ROLLBACK;");
    return Stored::Failed;
  };
  if (!ReadQuota(group, number, total, used)) return give_up("find account");
  Stmt before(db_, "SELECT bytes FROM kept_files WHERE user_group = ?1 AND user_number = ?2;");
  if (!before) return give_up("prepare");
  int step = before.Int(1, group).Int(2, number).Step();
  if (step != SQLITE_ROW && step != SQLITE_DONE) return give_up("read kept files");
  // With no kept_files row yet, nothing was counted.
  const uint64_t counted = step == SQLITE_ROW ? static_cast<uint64_t>(before.ColInt(0)) : 0;
  // What the versions take stays as it was; the files count as they are now.
  uint64_t now = (*used > counted ? *used - counted : 0) + on_disk;
  uint64_t kept = on_disk;
  Stored result = Stored::Ok;
  // Compared against the room left, so now + adding cannot overflow. With total 1100, now 1050 and
  // adding 60, 60 > 50 gives OverQuota. An adding of 0 is always Ok.
  if (adding > 0 && (now > *total || adding > *total - now)) {
    result = Stored::OverQuota;
  } else {
    now += adding;
    kept += adding;
  }
  Stmt set_used(db_, "UPDATE accounts SET quota_used = ?3 WHERE user_group = ?1 AND user_number = ?2;");
  Stmt set_kept(db_, "INSERT OR REPLACE INTO kept_files (user_group, user_number, bytes) VALUES (?1, ?2, ?3);");
  if (!set_used || !set_kept) return give_up("prepare");
  if (set_used.Int(1, group).Int(2, number).Int(3, static_cast<int64_t>(now)).Step() != SQLITE_DONE)
    return give_up("update quota");
  if (set_kept.Int(1, group).Int(2, number).Int(3, static_cast<int64_t>(kept)).Step() != SQLITE_DONE)
    return give_up("update kept files");
  if (!Exec("COMMIT;")) return give_up("commit");
  *used = now;
  return result;
}

// A failed prepare gives an empty list, and a step error ends it early with no report.
std::vector<std::pair<uint16_t, uint32_t>> Store::AccountIds() {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<std::pair<uint16_t, uint32_t>> out;
  Stmt s(db_, "SELECT user_group, user_number FROM accounts ORDER BY user_group, user_number;");
  if (!s) return out;
  while (s.Step() == SQLITE_ROW)
    out.emplace_back(static_cast<uint16_t>(s.ColInt(0)), static_cast<uint32_t>(s.ColInt(1)));
  return out;
}

}  // namespace brisko::server
