// The index's answers to restores: one version by id, and a backup's listing.
#include "server/sqlite_stmt.h"
#include "server/store.h"
#include "server/store_rows.h"

namespace brisko::server {

// The version is found only when its chain's definition belongs to the account group/number, so
// another account's id reads as not found. *failed separates a database error (true, nullopt) from
// no such row (false, nullopt). It starts true so that the early return after a failed prepare
// reports a failure.
std::optional<Store::Version> Store::OwnVersion(uint16_t group, uint32_t number, uint64_t id, bool* failed) {
  std::lock_guard<std::mutex> lock(m_);
  *failed = true;
  Stmt s(db_,
         "SELECT v.backup, v.path, v.is_dir, v.attributes, v.mtime, v.size, v.content, v.end_stamp"
         " FROM versions v JOIN chains c ON c.id = v.chain JOIN definitions d ON d.id = c.definition"
         " WHERE v.id = ?3 AND d.user_group = ?1 AND d.user_number = ?2;");
  if (!s) return Fail("prepare"), std::nullopt;
  s.Int(1, group).Int(2, number).Int(3, static_cast<int64_t>(id));
  int step = s.Step();
  if (step != SQLITE_ROW) {
    if (step == SQLITE_DONE) *failed = false;
    else Fail("find version");
    return std::nullopt;
  }
  *failed = false;
  Version v;
  v.id = id;
  // Column 0 here is the backup id. read_version_columns takes columns 1 to 7, the same layout
  // BackupListing reads with the version id first.
  v.backup = as_id(s.ColInt(0));
  read_version_columns(s, v);
  return v;
}

std::optional<std::vector<Store::Version>> Store::BackupListing(uint16_t group, uint32_t number, uint32_t def,
                                                                uint64_t chain, uint64_t backup,
                                                                const std::string& prefix) {
  // The backup's ownership is checked before this method takes m_. A backup that is not the
  // account's and a query error both give nullopt.
  if (!BackupIsOwn(group, number, def, chain, backup, 0)) return std::nullopt;
  std::lock_guard<std::mutex> lock(m_);
  Stmt s(db_,
         "SELECT id, path, is_dir, attributes, mtime, size, content, end_stamp FROM versions"
         " WHERE backup = ?1 AND substr(path, 1, ?3) = ?2 ORDER BY path;");
  if (!s) return Fail("prepare"), std::nullopt;
  s.Int(1, static_cast<int64_t>(backup)).Blob(2, prefix.data(), prefix.size()).Int(3, static_cast<int64_t>(prefix.size()));
  std::vector<Version> out;
  int step;
  while ((step = s.Step()) == SQLITE_ROW) {
    Version v;
    v.id = as_id(s.ColInt(0));
    v.backup = backup;
    read_version_columns(s, v);
    // substr counts characters of a text; a blob's bytes are what we compare.
    if (v.path.compare(0, prefix.size(), prefix) != 0) continue;
    out.push_back(std::move(v));
  }
  // Any step result other than DONE turns the whole listing into a failure, and the rows already
  // read are dropped rather than returned as a partial list.
  if (step != SQLITE_DONE) return Fail("list backup"), std::nullopt;
  return out;
}

}  // namespace brisko::server
