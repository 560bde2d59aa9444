/*
 * Builds a text report of a data folder's index, opened read-only. For each account it writes a
 * quota line, then each definition with its full copies and their backups, then the account's
 * total line, and at the end a count of all stored contents. Writer appends to the caller's string
 * as it walks accounts, definitions, chains and backups, and each level returns Totals that the
 * level above adds up. Size and Stamp print raw numbers or readable text, depending on raw. The
 * index is probed once, before any account is written, to decide which column counts bytes on
 * disk.
 */
#include "server/summary.h"

#include <sqlite3.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "server/admin.h"
#include "server/sqlite_stmt.h"
#include "server/store.h"

namespace brisko::server {

namespace {

// Closes the handle on every return of store_summary, including after a failed open, where sqlite3
// may still have handed one out. Closing a null handle does nothing.
struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close(db); }
};

std::string line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts a longer result at 511 characters, and the newline is added after the cut.
std::string line(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return std::string(buf) + "\n";
}

// "1 backup", "2 backups".
std::string count_text(int64_t n, const char* one, const char* many) {
  // Only exactly 1 takes the singular, so 0 gives "0 backups".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the lines count up, per definition and per account. bytes adds up the
// backups' files, so a file kept unchanged in two backups counts twice; stored
// counts each content on disk once, as the quota does.
struct Totals {
  int64_t chains = 0, backups = 0, files = 0, bytes = 0, stored = 0;
  void Add(const Totals& t) {
    chains += t.chains;
    backups += t.backups;
    files += t.files;
    bytes += t.bytes;
    stored += t.stored;
  }
};

class Writer {
 public:
  // stored_column: the contents' bytes on disk, as the quota counts them (an index
  // no server of this version has opened yet keeps every content whole).
  Writer(sqlite3* db, bool raw, const char* stored_column, std::string* out)
      : db_(db), raw_(raw), stored_column_(stored_column), out_(*out) {}

  std::string Size(int64_t bytes) const {
    return raw_ ? std::to_string(bytes) + " bytes" : size_text(static_cast<uint64_t>(bytes));
  }
  std::string Stamp(int64_t stamp) const {
    return raw_ ? std::to_string(stamp) : stamp_text(static_cast<uint64_t>(stamp));
  }

  // The account line goes out first, and each Definition call then appends its own lines. That way
  // the total line follows all of the account's definitions.
  void Account(int64_t group, int64_t number, int64_t total, int64_t used, bool blocked) {
    out_ += line("account %04" PRId64 "/%08" PRId64 ": quota %s, %s used%s", group, number, Size(total).c_str(),
                 Size(used).c_str(), blocked ? ", blocked" : "");
    Totals all;
    int64_t definitions = 0;
    Stmt defs(db_, "SELECT id FROM definitions WHERE user_group = ? AND user_number = ? ORDER BY id");
    defs.Int(1, group).Int(2, number);
    while (defs.Step() == SQLITE_ROW) {
      all.Add(Definition(defs.ColInt(0)));
      ++definitions;
    }
    out_ += line("  total: %s, %s stored: %s; mail spool and configuration copies: %s",
                 count_text(definitions, "definition", "definitions").c_str(), Size(all.stored).c_str(),
                 Figures(all).c_str(), Size(KeptFiles(group, number)).c_str());
  }

 private:
  std::string Figures(const Totals& t) const {
    return count_text(t.chains, "full copy", "full copies") + ", " + count_text(t.backups, "backup", "backups") +
           ", " + count_text(t.files, "file", "files") + " (" + Size(t.bytes) + " of contents)";
  }

  // Bytes on disk of the contents the definition's versions name, each once.
  int64_t Stored(int64_t def) {
    // The IN subquery counts each content once for the definition, however many of its versions,
    // chains or backups name it.
    const std::string sql = std::string("SELECT COALESCE(SUM(") + stored_column_ +
                            "), 0) FROM contents WHERE id IN (SELECT v.content FROM versions v"
                            " JOIN chains c ON v.chain = c.id WHERE c.definition = ?)";
    Stmt s(db_, sql.c_str());
    if (!s) return 0;
    s.Int(1, def);
    return s.Step() == SQLITE_ROW ? s.ColInt(0) : 0;
  }

  // Bytes of the account's mail spool and configuration copies as last counted
  // (none in an index no server has opened since they were counted).
  int64_t KeptFiles(int64_t group, int64_t number) {
    Stmt k(db_, "SELECT bytes FROM kept_files WHERE user_group = ? AND user_number = ?");
    if (!k) return 0;
    k.Int(1, group).Int(2, number);
    return k.Step() == SQLITE_ROW ? k.ColInt(0) : 0;
  }

  // The definition's line with its figures, then its copies.
  Totals Definition(int64_t def) {
    // The chain lines are gathered in copies first. The definition line must come before them, but
    // it shows totals that are known only after every chain has been read.
    Totals sum;
    std::string copies;
    Stmt chains(db_, "SELECT id FROM chains WHERE definition = ? ORDER BY id");
    chains.Int(1, def);
    while (chains.Step() == SQLITE_ROW) {
      copies += line("    full copy %" PRId64, chains.ColInt(0));
      sum.Add(Backups(chains.ColInt(0), &copies));
      ++sum.chains;
    }
    // Backups leaves stored at 0, so the per-definition figure set here is the only stored value
    // that sum carries.
    sum.stored = Stored(def);
    out_ += line("  definition %" PRId64 ": %s stored: %s", def, Size(sum.stored).c_str(), Figures(sum).c_str());
    out_ += copies;
    return sum;
  }

  Totals Backups(int64_t chain, std::string* to) {
    Totals sum;
    // Columns 3 and 4 count files and folders separately. Column 5 sums only the files' sizes, so
    // folders add nothing to bytes.
    Stmt b(db_,
           "SELECT b.id, b.start_stamp, b.end_stamp,"
           " (SELECT COUNT(*) FROM versions v WHERE v.backup = b.id AND v.is_dir = 0),"
           " (SELECT COUNT(*) FROM versions v WHERE v.backup = b.id AND v.is_dir = 1),"
           " (SELECT COALESCE(SUM(v.size), 0) FROM versions v WHERE v.backup = b.id AND v.is_dir = 0)"
           " FROM backups b WHERE b.chain = ? ORDER BY b.id");
    b.Int(1, chain);
    while (b.Step() == SQLITE_ROW) {
      *to += line("      backup %" PRId64 " (%s to %s): %s (%s) and %s stored in it", b.ColInt(0),
                   Stamp(b.ColInt(1)).c_str(), Stamp(b.ColInt(2)).c_str(),
                   count_text(b.ColInt(3), "file", "files").c_str(), Size(b.ColInt(5)).c_str(),
                   count_text(b.ColInt(4), "folder", "folders").c_str());
      ++sum.backups;
      sum.files += b.ColInt(3);
      sum.bytes += b.ColInt(5);
    }
    return sum;
  }

  sqlite3* db_;
  bool raw_;
  const char* stored_column_;
  std::string& out_;
};

}  // namespace

std::string size_text(uint64_t bytes) {
  // Example: 1536 bytes gives 1.5 KiB. 20971520 gives 20480 after the first division, so one more
  // division yields "20.0 MiB". The units stop at TiB, and GiB and TiB show two decimals.
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes) / 1024;
  size_t u = 0;
  while (v >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u >= 2 ? "%.2f %s" : "%.1f %s", v, units[u]);
  return buf;
}

std::string stamp_text(uint64_t stamp) {
  // Only fourteen-digit values up to 99991231235959 are split. The fields themselves are not
  // checked, so 12345678901234 prints "1234-56-78 90:12:34".
  if (stamp < 10000000000000ull || stamp > 99991231235959ull) return std::to_string(stamp);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(stamp / 10000000000ull),
                static_cast<unsigned>(stamp / 100000000 % 100), static_cast<unsigned>(stamp / 1000000 % 100),
                static_cast<unsigned>(stamp / 10000 % 100), static_cast<unsigned>(stamp / 100 % 100),
                static_cast<unsigned>(stamp % 100));
  return buf;
}

bool store_summary(const std::string& data_dir, bool raw, std::string* out, std::string* why) {
  if (!existing_data_folder(data_dir, why)) return false;
  Db d;
  const std::string index = data_dir + "/" + INDEX_FILE;
  if (sqlite3_open_v2(index.c_str(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    *why = "cannot open " + index;
    return false;
  }
  // Waits up to five seconds for locks held by another connection instead of failing at once.
  sqlite3_busy_timeout(d.db, 5000);
  Stmt acc(d.db, "SELECT user_group, user_number, quota_total, quota_used, blocked FROM accounts"
                 " ORDER BY user_group, user_number");
  if (!acc) {
    *why = std::string("cannot read the index: ") + sqlite3_errmsg(d.db);
    return false;
  }
  out->clear();
  // The bytes on disk; an index no server of this version has opened yet keeps
  // every content whole, without the column.
  const bool upgraded = static_cast<bool>(Stmt(d.db, "SELECT stored FROM contents LIMIT 0"));
  // Rows without a stored value count their full size.
  Writer w(d.db, raw, upgraded ? "COALESCE(stored, size)" : "size", out);
  while (acc.Step() == SQLITE_ROW) w.Account(acc.ColInt(0), acc.ColInt(1), acc.ColInt(2), acc.ColInt(3), acc.ColInt(4));
  Stmt contents(d.db, upgraded ? "SELECT COUNT(*), COALESCE(SUM(stored), 0) FROM contents"
                               : "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM contents");
  if (contents.Step() == SQLITE_ROW)
    *out += line("file contents kept: %" PRId64 " (%s)", contents.ColInt(0), w.Size(contents.ColInt(1)).c_str());
  return true;
}

}  // namespace brisko::server
