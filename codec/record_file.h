#pragma once
// Record files of the definitions (the list, items, history) read whole, and the
// wording of a read that failed or met a file cut short.
#include <cstddef>
#include <string>
#include <vector>

namespace brisko {

// A record file read whole: its bytes, the records that are complete and where the
// last complete one ends. error is the errno of a failed open or read (ENOENT when
// the file is missing); torn says bytes of an unfinished record follow good_end.
template <typename Record>
struct RecordFile {
  std::string raw;
  std::vector<Record> records;
  size_t good_end = 0;
  int error = 0;
  bool torn() const { return good_end < raw.size(); }
};

// What an edit of one record met. The old file stands unless ok().
struct RecordEdit {
  int read_error = 0;   // the file could not be read (ENOENT: it does not exist)
  int write_error = 0;  // the file could not be rewritten
  bool found = false;   // the record was there
  bool torn = false;    // the file ended inside a record; a rewrite drops those bytes
  bool ok() const { return !read_error && !write_error && found; }
};

// Why a file ends inside a record: no system error then.
constexpr const char* INCOMPLETE_FILE_TEXT = "fichero incompleto";

// The text of a failed read: the system's text for an errno, ours for 0 (a file
// that ends inside a record). Every reader of these files reports with it.
const char* read_error_text(int err);

// Reads a "\n"-terminated line at pos (without its line feed); false when no line
// feed follows.
bool next_line(const std::string& raw, size_t& pos, std::string& line);

inline const unsigned char* bytes_at(const std::string& raw, size_t pos) {
  return reinterpret_cast<const unsigned char*>(raw.data()) + pos;
}

// Adds a record at the end of a record file whose whole records end at good_end;
// a record that could not be read there (a torn end) is dropped by a rewrite,
// since an append behind it would never be read back. 0 or the errno.
int add_record(const std::string& path, const std::string& raw, size_t good_end, const std::string& rec);

}  // namespace brisko
