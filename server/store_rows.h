#pragma once
// Reading index rows into the store's records, shared by the store's files.
#include <cstdint>

#include "server/sqlite_stmt.h"
#include "server/store.h"

namespace brisko::server {

// A row id as the ids we hand out: never 0, and 0 for "none".
inline uint64_t as_id(int64_t rowid) { return rowid > 0 ? static_cast<uint64_t>(rowid) : 0; }

// Columns 1 to 7 of a version row: path, is_dir, attributes, mtime, size, content,
// end_stamp (column 0 is the caller's: the version's or the backup's id).
inline void read_version_columns(Stmt& s, Store::Version& v) {
  v.path = s.ColBytes(1);
  v.is_dir = s.ColInt(2) != 0;
  v.attributes = static_cast<uint32_t>(s.ColInt(3));
  v.mtime = static_cast<uint32_t>(s.ColInt(4));
  v.size = static_cast<uint64_t>(s.ColInt(5));
  v.content = as_id(s.ColInt(6));
  v.end_stamp = static_cast<uint64_t>(s.ColInt(7));
}

}  // namespace brisko::server
