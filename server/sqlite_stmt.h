#pragma once
// A prepared SQLite statement of the server's index, finalized on every path.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace brisko::server {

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
  // Ready to run again with new bindings.
  Stmt& Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    return *this;
  }
  int64_t ColInt(int i) { return sqlite3_column_int64(s_, i); }
  int Columns() { return sqlite3_column_count(s_); }
  // Copies a blob column of exactly n bytes; false for any other size.
  bool ColBlob(int i, uint8_t* out, size_t n) {
    const void* p = sqlite3_column_blob(s_, i);
    if (!p || static_cast<size_t>(sqlite3_column_bytes(s_, i)) != n) return false;
    std::memcpy(out, p, n);
    return true;
  }

  std::string ColBytes(int i) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, i))) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// A use of a statement its owner keeps prepared: reset when the use ends, so that
// it keeps no read transaction open (later reads of the handle would see the
// index as it was) and no bindings.
class StmtUse {
 public:
  explicit StmtUse(Stmt* s) : s_(s) {}
  ~StmtUse() {
    if (s_) s_->Reset();
  }
  StmtUse(StmtUse&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  StmtUse& operator=(StmtUse&&) = delete;
  explicit operator bool() const { return s_ && *s_; }
  Stmt* operator->() const { return s_; }
  Stmt& operator*() const { return *s_; }

 private:
  Stmt* s_;
};

}  // namespace brisko::server
