/*
 * Small helpers for record files: the wording of a failed read, line splitting over bytes read
 * whole, and adding one record so that it can be read back.
 */
#include "codec/record_file.h"

#include "codec/safe_file.h"
#include "platform/errors.h"

namespace brisko {

const char* read_error_text(int err) { return err > 0 ? errno_text_of(err) : INCOMPLETE_FILE_TEXT; }

bool next_line(const std::string& raw, size_t& pos, std::string& line) {
  size_t nl = raw.find('\n', pos);
  if (nl == std::string::npos) return false;
  line.assign(raw, pos, nl - pos);
  pos = nl + 1;
  return true;
}

int add_record(const std::string& path, const std::string& raw, size_t good_end, const std::string& rec) {
  // With raw of 100 bytes and good_end 90, the file becomes those 90 bytes followed by rec.
  if (good_end < raw.size()) return replace_file(path, raw.substr(0, good_end) + rec);
  return append_record(path, rec);
}

}  // namespace brisko
