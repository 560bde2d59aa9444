#include "server/summary.h"

#include <sqlite3.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "server/sqlite_stmt.h"
#include "server/store.h"

namespace brisko::server {

namespace {

struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close(db); }
};

std::string line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return std::string(buf) + "\n";
}

void backups_of_chain(sqlite3* db, int64_t chain, std::string* out) {
  Stmt b(db,
         "SELECT b.id, b.start_stamp, b.end_stamp,"
         " (SELECT COUNT(*) FROM versions v WHERE v.backup = b.id AND v.is_dir = 0),"
         " (SELECT COUNT(*) FROM versions v WHERE v.backup = b.id AND v.is_dir = 1),"
         " (SELECT COALESCE(SUM(v.size), 0) FROM versions v WHERE v.backup = b.id AND v.is_dir = 0)"
         " FROM backups b WHERE b.chain = ? ORDER BY b.id");
  b.Int(1, chain);
  while (b.Step() == SQLITE_ROW)
    *out += line("      backup %" PRId64 " (%" PRId64 " to %" PRId64 "): %" PRId64 " files (%" PRId64
                 " bytes) and %" PRId64 " folders stored in it",
                 b.ColInt(0), b.ColInt(1), b.ColInt(2), b.ColInt(3), b.ColInt(5), b.ColInt(4));
}

}  // namespace

bool store_summary(const std::string& data_dir, std::string* out, std::string* why) {
  Db d;
  const std::string index = data_dir + "/" + INDEX_FILE;
  if (sqlite3_open_v2(index.c_str(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    *why = "cannot open " + index;
    return false;
  }
  sqlite3_busy_timeout(d.db, 5000);
  Stmt acc(d.db, "SELECT user_group, user_number, quota_total, quota_used, blocked FROM accounts"
                 " ORDER BY user_group, user_number");
  if (!acc) {
    *why = std::string("cannot read the index: ") + sqlite3_errmsg(d.db);
    return false;
  }
  out->clear();
  while (acc.Step() == SQLITE_ROW) {
    const int64_t group = acc.ColInt(0), number = acc.ColInt(1);
    *out += line("account %04" PRId64 "/%08" PRId64 ": quota %" PRId64 " bytes, %" PRId64 " used%s", group, number,
                 acc.ColInt(2), acc.ColInt(3), acc.ColInt(4) ? ", blocked" : "");
    Stmt defs(d.db, "SELECT id FROM definitions WHERE user_group = ? AND user_number = ? ORDER BY id");
    defs.Int(1, group).Int(2, number);
    while (defs.Step() == SQLITE_ROW) {
      const int64_t def = defs.ColInt(0);
      *out += line("  definition %" PRId64, def);
      Stmt chains(d.db, "SELECT id FROM chains WHERE definition = ? ORDER BY id");
      chains.Int(1, def);
      while (chains.Step() == SQLITE_ROW) {
        *out += line("    full copy %" PRId64, chains.ColInt(0));
        backups_of_chain(d.db, chains.ColInt(0), out);
      }
    }
  }
  Stmt contents(d.db, "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM contents");
  if (contents.Step() == SQLITE_ROW)
    *out += line("file contents kept: %" PRId64 " (%" PRId64 " bytes)", contents.ColInt(0), contents.ColInt(1));
  return true;
}

}  // namespace brisko::server
