// The index's deletions: a full copy (chain) with every backup in it, or a
// definition with all its chains.
#include <ctime>
#include <set>

#include "server/sqlite_stmt.h"
#include "server/store.h"
#include "server/store_rows.h"

namespace brisko::server {

// Reads an account's quota, total then used, from its accounts row, with no lock and no
// transaction of its own. DeleteChainsOf and KeepFiles call it inside their open transactions. A
// missing account row goes to Fail, the same as a failed prepare.
bool Store::ReadQuota(uint16_t group, uint32_t number, uint64_t* total, uint64_t* used) {
  Stmt q(db_, "SELECT quota_total, quota_used FROM accounts WHERE user_group = ?1 AND user_number = ?2;");
  if (!q) return Fail("prepare");
  q.Int(1, group).Int(2, number);
  if (q.Step() != SQLITE_ROW) return Fail("find account");
  *total = static_cast<uint64_t>(q.ColInt(0));
  *used = static_cast<uint64_t>(q.ColInt(1));
  return true;
}

// Must run inside the caller's transaction. It deletes each chain's versions, backups and chain
// row, and only after all chains are gone does it look at the contents they used. Each freed
// content id is appended to freed, its stored bytes are summed, and the total comes off quota_used
// in a single update.
bool Store::DropChains(uint16_t group, uint32_t number, const std::vector<uint64_t>& chains,
                       std::vector<uint64_t>* freed) {
  // A set, so that content shared by several chains or versions is checked and counted once.
  std::set<uint64_t> candidates;
  for (uint64_t chain : chains) {
    Stmt c(db_, "SELECT DISTINCT content FROM versions WHERE chain = ?1 AND content IS NOT NULL;");
    if (!c) return Fail("prepare");
    c.Int(1, static_cast<int64_t>(chain));
    int step;
    while ((step = c.Step()) == SQLITE_ROW) candidates.insert(as_id(c.ColInt(0)));
    // Any result after the rows other than SQLITE_DONE means the listing broke off, so the chain
    // is left undeleted.
    if (step != SQLITE_DONE) return Fail("list contents");
    // Versions and backups go before the chain row they refer to.
    for (const char* sql : {"DELETE FROM versions WHERE chain = ?1;", "DELETE FROM backups WHERE chain = ?1;",
                            "DELETE FROM chains WHERE id = ?1;"}) {
      Stmt d(db_, sql);
      if (!d || d.Int(1, static_cast<int64_t>(chain)).Step() != SQLITE_DONE) return Fail("delete chain");
    }
  }
  // A content stays while any version (of another chain) still names it.
  int64_t bytes = 0;
  for (uint64_t content : candidates) {
    if (content == 0) continue;
    Stmt left(db_,
              "SELECT stored FROM contents WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM versions WHERE content = ?1);");
    if (!left) return Fail("prepare");
    // The NOT EXISTS makes a content that a surviving version still names return no row, as does
    // one already gone.
    int step = left.Int(1, static_cast<int64_t>(content)).Step();
    // Such a content keeps its row and adds nothing to bytes.
    if (step == SQLITE_DONE) continue;
    if (step != SQLITE_ROW) return Fail("find content");
    // The stored size is what is counted: freeing contents stored at 300 and 700 bytes gives bytes
    // = 1000.
    bytes += left.ColInt(0);
    Stmt d(db_, "DELETE FROM contents WHERE id = ?1;");
    if (!d || d.Int(1, static_cast<int64_t>(content)).Step() != SQLITE_DONE) return Fail("delete content");
    freed->push_back(content);
  }
  // Nothing freed leaves the account row untouched.
  if (bytes == 0) return true;
  Stmt q(db_,
         "UPDATE accounts SET quota_used = MAX(0, quota_used - ?3) WHERE user_group = ?1 AND user_number = ?2;");
  if (!q || q.Int(1, group).Int(2, number).Int(3, bytes).Step() != SQLITE_DONE) return Fail("update quota");
  return true;
}

// Shared by DeleteChain and DeleteDefinition. Under the store mutex and one BEGIN IMMEDIATE
// transaction, it lists chain ids with select (?1 group, ?2 number, ?3 id), drops them, runs also
// when set, then reads the quota. Any failure rolls back and empties freed, so the caller never
// gets ids whose rows were kept.
bool Store::DeleteChainsOf(uint16_t group, uint32_t number, const char* select, int64_t id, const char* what,
                           const std::function<bool()>& also, std::vector<uint64_t>* freed, uint64_t* total,
                           uint64_t* used) {
  std::lock_guard<std::mutex> lock(m_);
  freed->clear();
  if (!Exec("BEGIN IMMEDIATE;")) return false;
  auto give_up = [&] {
    Exec("ROLLBACK;");
    freed->clear();
    return false;
  };
  Stmt list(db_, select);
  // The comma runs Fail for the log, then returns give_up's false.
  if (!list) return Fail("prepare"), give_up();
  list.Int(1, group).Int(2, number).Int(3, id);
  std::vector<uint64_t> chains;
  int step;
  while ((step = list.Step()) == SQLITE_ROW) chains.push_back(as_id(list.ColInt(0)));
  if (step != SQLITE_DONE) return Fail(what), give_up();
  // The quota is read after the drops, so total and used already show the freed bytes. An empty
  // chain list still reaches this point and commits.
  if (!DropChains(group, number, chains, freed) || (also && !also()) || !ReadQuota(group, number, total, used))
    return give_up();
  if (!Exec("COMMIT;")) return give_up();
  return true;
}

// The join on definitions keeps out chains of other accounts. An unknown or foreign chain lists
// nothing, so the call commits, returns true and frees nothing.
bool Store::DeleteChain(uint16_t group, uint32_t number, uint64_t chain, std::vector<uint64_t>* freed,
                        uint64_t* total, uint64_t* used) {
  return DeleteChainsOf(group, number,
                        "SELECT c.id FROM chains c JOIN definitions d ON d.id = c.definition"
                        " WHERE c.id = ?3 AND d.user_group = ?1 AND d.user_number = ?2;",
                        static_cast<int64_t>(chain), "find chain", nullptr, freed, total, used);
}

// The definition row is deleted through also, after its chains and in the same transaction.
bool Store::DeleteDefinition(uint16_t group, uint32_t number, uint32_t def, std::vector<uint64_t>* freed,
                             uint64_t* total, uint64_t* used) {
  auto drop_definition = [&] {
    Stmt d(db_, "DELETE FROM definitions WHERE id = ?3 AND user_group = ?1 AND user_number = ?2;");
    if (d && d.Int(1, group).Int(2, number).Int(3, def).Step() == SQLITE_DONE) return true;
    Fail("delete definition");
    return false;
  };
  return DeleteChainsOf(group, number,
                        "SELECT c.id FROM chains c JOIN definitions d ON d.id = c.definition"
                        " WHERE d.id = ?3 AND d.user_group = ?1 AND d.user_number = ?2;",
                        def, "list chains", drop_definition, freed, total, used);
}

// Adds to reasons every delta built on a lost content, at any depth. For each content it takes the
// stored size off the owner's quota once, copies every version naming it into quarantine, reports
// them in moved, and deletes those versions and the content row. Any failure rolls back and
// returns nullopt.
std::optional<std::vector<Store::Quarantined>> Store::Quarantine(std::map<uint64_t, std::string>* reasons) {
  std::lock_guard<std::mutex> lock(m_);
  if (!Exec("BEGIN IMMEDIATE;")) return std::nullopt;
  std::vector<Quarantined> moved;
  auto give_up = [&](const char* what) {
    Fail(what);
    Exec("ROLLBACK;");
    return std::nullopt;
  };
  // A delta is lost with the content it is made from, and so on down its run.
  std::vector<uint64_t> lost;
  for (const auto& entry : *reasons) lost.push_back(entry.first);
  // Indexed because lost grows inside the loop. emplace succeeds only for a new id, so each
  // content is expanded once. Example: A lost, B based on A, C based on B gives lost A, B, C.
  for (size_t i = 0; i < lost.size(); ++i) {
    Stmt deltas(db_, "SELECT id FROM contents WHERE base = ?1;");
    if (!deltas) return give_up("prepare");
    deltas.Int(1, static_cast<int64_t>(lost[i]));
    int step;
    while ((step = deltas.Step()) == SQLITE_ROW) {
      const uint64_t id = as_id(deltas.ColInt(0));
      if (reasons->emplace(id, "its delta's base content " + std::to_string(lost[i]) + " is lost").second)
        lost.push_back(id);
    }
    if (step != SQLITE_DONE) return give_up("list deltas");
  }
  // One stamp for every row of this call.
  const int64_t stamp = static_cast<int64_t>(std::time(nullptr));
  for (const auto& [content, reason] : *reasons) {
    const auto id = static_cast<int64_t>(content);
    // Whose bytes they were: a content belongs to the chain of its versions.
    Stmt owner(db_,
               "SELECT d.user_group, d.user_number, c.stored FROM contents c JOIN versions v ON v.content = c.id"
               " JOIN chains ch ON ch.id = v.chain JOIN definitions d ON d.id = ch.definition"
               " WHERE c.id = ?1 LIMIT 1;");
    if (!owner) return give_up("prepare");
    int step = owner.Int(1, id).Step();
    if (step != SQLITE_ROW && step != SQLITE_DONE) return give_up("find owner");
    // SQLITE_DONE means no version names the content. No quota changes, but its content row is
    // still deleted below.
    if (step == SQLITE_ROW) {
      Stmt q(db_,
             "UPDATE accounts SET quota_used = MAX(0, quota_used - ?3) WHERE user_group = ?1 AND user_number = ?2;");
      if (!q || q.Int(1, owner.ColInt(0)).Int(2, owner.ColInt(1)).Int(3, owner.ColInt(2)).Step() != SQLITE_DONE)
        return give_up("update quota");
    }
    Stmt list(db_, "SELECT id, backup, path FROM versions WHERE content = ?1;");
    if (!list) return give_up("prepare");
    list.Int(1, id);
    while ((step = list.Step()) == SQLITE_ROW)
      moved.push_back({as_id(list.ColInt(0)), as_id(list.ColInt(1)), content, list.ColBytes(2), reason});
    if (step != SQLITE_DONE) return give_up("list versions");
    Stmt keep(db_,
              "INSERT INTO quarantine (version, backup, chain, path, size, content, reason, stamp)"
              " SELECT id, backup, chain, path, size, content, ?2, ?3 FROM versions WHERE content = ?1;");
    if (!keep || keep.Int(1, id).Text(2, reason).Int(3, stamp).Step() != SQLITE_DONE) return give_up("quarantine");
    for (const char* sql : {"DELETE FROM versions WHERE content = ?1;", "DELETE FROM contents WHERE id = ?1;"}) {
      Stmt d(db_, sql);
      if (!d || d.Int(1, id).Step() != SQLITE_DONE) return give_up("drop quarantined rows");
    }
  }
  // A failed commit discards moved as well.
  if (!Exec("COMMIT;")) {
    Exec("ROLLBACK;");
    return std::nullopt;
  }
  return moved;
}

}  // namespace brisko::server
