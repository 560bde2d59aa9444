/*
 * Turns filter records to and from their stored bytes and checks them. A record starts with a
 * length word, the file offset, the length again, a 20-byte name, the type, the size, and a
 * comparison byte padded with 15 zero bytes. After that come the path and, for an extension filter
 * only, the extension list, each ending in a NUL. ExtensionList keeps its text behind a shared
 * pointer in a cell guarded by a mutex: readers take a snapshot while edit swaps in a new string.
 */
#include "core/filters.h"

#include "core/format.h"
#include "core/input_checks.h"
#include "platform/little_endian.h"

namespace brisko {

namespace {

constexpr size_t NAME_FIELD = 20;
// Length word plus image: where a record's texts begin.
constexpr uint32_t FILTER_HEAD = 4 + FILTER_IMAGE_SIZE;

// Comparison values above CMP_LE show as "?" rather than index past the table.
const char* comparison_text(uint8_t c) {
  static const char* texts[] = {">", ">=", "=", "<", "<="};
  return c <= CMP_LE ? texts[c] : "?";
}

// 1 to 16 of A-Z 0-9 - _.
bool user_filter_name_valid(const std::string& name) {
  static const char end[] = {'\0'};
  // The length counts the terminating NUL, and NUL is the stop set. So the name is valid only when
  // the scan ends exactly at that NUL; an earlier stop or a null result fails.
  const char* stop = lex_upper_token(name.c_str(), static_cast<int>(name.size()) + 1, end, 1);
  return stop == name.c_str() + name.size();
}

// Reads a NUL-terminated text from [pos, end); false when no NUL is there.
bool take_text(const std::string& raw, size_t& pos, size_t end, std::string& out) {
  size_t nul = raw.find('\0', pos);
  // A NUL at or past end belongs to the next record, so it does not count.
  if (nul == std::string::npos || nul >= end) return false;
  out.assign(raw, pos, nul - pos);
  pos = nul + 1;
  return true;
}

}  // namespace

ExtensionList::ExtensionList(std::optional<std::string> text) : cell_(std::make_shared<Cell>()) {
  if (text) cell_->text = std::make_shared<const std::string>(std::move(*text));
}

// Only the pointer copy happens under the lock. The string is const, so the caller can read it
// after the lock is released, even if edit runs meanwhile.
std::shared_ptr<const std::string> ExtensionList::snapshot() const {
  std::lock_guard<std::mutex> hold(cell_->mutex);
  return cell_->text;
}

std::optional<std::string> ExtensionList::text() const {
  auto list = snapshot();
  if (!list) return std::nullopt;
  return *list;
}

void ExtensionList::edit(std::optional<std::string> text) {
  std::shared_ptr<const std::string> list;
  // The new string is built before the lock is taken; nullopt leaves a null pointer.
  if (text) list = std::make_shared<const std::string>(std::move(*text));
  std::lock_guard<std::mutex> hold(cell_->mutex);
  cell_->text = std::move(list);
}

std::string filter_row_text(const FilterRecord& f) {
  std::string text;
  switch (f.Type) {
    case FILTER_SIZE:
      text = std::string("EXCLUIR FICHEROS ") + comparison_text(f.Comparison) + " " + format_size("", f.Size);
      break;
    case FILTER_EXTENSIONS:
      text = "EXCLUIR:" + f.ExtList.value_or("");
      break;
    case FILTER_USER:
      text = "EXCLUIR " + f.Name;
      break;
    default:
      text = "EXCLUIR";
      break;
  }
  if (text.size() > USER_FILTER_LINE_MAX) text.resize(USER_FILTER_LINE_MAX);
  return text;
}

bool extension_list_valid(const std::string& list) {
  if (list.empty()) return true;
  if (list[0] != ' ') return false;
  static const char blank[] = {' '};
  const char* s = list.c_str();
  size_t p = 1;
  while (p < list.size()) {
    // Each token runs from just after a blank to the next blank or to the end. For " jpg png" the
    // scans start at 1 and 5, and p ends at 9.
    const char* stop = lex_lower_token(s + p, static_cast<int>(list.size() - p) + 1, blank, 1);
    if (!stop) return false;
    p = static_cast<size_t>(stop - s) + 1;
  }
  return true;
}

bool filter_record_valid(const FilterRecord& f) {
  if (f.Type > FILTER_USER) return false;
  if (f.Path.empty() || f.Path[0] != '/' || f.Path.size() > PATH_MAX_BYTES) return false;
  if (f.Path.find('\0') != std::string::npos) return false;
  if (filter_record_length(f) - FILTER_HEAD > FILTER_MAX_TEXT) return false;
  switch (f.Type) {
    case FILTER_SIZE:
      return f.Comparison <= CMP_LE;
    case FILTER_EXTENSIONS: {
      auto list = f.ExtList.snapshot();
      return list && list->find('\0') == std::string::npos && extension_list_valid(*list);
    }
    case FILTER_USER:
      return user_filter_name_valid(f.Name);
    default:
      return true;
  }
}

std::string encode_filter_record(const FilterRecord& f) {
  std::string out;
  out += u32le(filter_record_length(f));
  out += u32le(f.FileOffset);
  out += u32le(filter_record_length(f));
  // At most 19 name bytes are kept, so a NUL always ends the name within its 20-byte field.
  std::string name = f.Name.substr(0, NAME_FIELD - 1);
  name.resize(NAME_FIELD, '\0');
  out += name;
  out += u32le(f.Type);
  out += u64le(f.Size);
  out += static_cast<char>(f.Comparison);
  out.append(15, '\0');
  out += f.Path;
  out += '\0';
  if (f.Type == FILTER_EXTENSIONS) {
    out += f.ExtList.value_or("");
    out += '\0';
  }
  return out;
}

uint32_t filter_record_length(const FilterRecord& f) {
  // For a size filter with path "/a" this is FILTER_HEAD + 3; an extension list " jpg" adds 5.
  uint32_t total = FILTER_HEAD + static_cast<uint32_t>(f.Path.size()) + 1;
  if (f.Type == FILTER_EXTENSIONS) total += static_cast<uint32_t>(f.ExtList.value_or("").size()) + 1;
  return total;
}

ParsedFilters parse_filters(const std::string& raw) {
  ParsedFilters out;
  auto bytes = [&raw](size_t p) { return reinterpret_cast<const unsigned char*>(raw.data()) + p; };
  size_t pos = 0;
  while (pos < raw.size()) {
    if (raw.size() - pos < 4) {
      out.bad_frame = true;
      break;
    }
    uint32_t total = get_u32le(bytes(pos));
    // A length at or below FILTER_HEAD leaves no room for the path's NUL, and a length above the
    // bytes left means a cut record. Either one stops the whole parse, because a bad length word
    // leaves the next record's start unknown.
    if (total <= FILTER_HEAD || total - FILTER_HEAD > FILTER_MAX_TEXT || raw.size() - pos < total) {
      out.bad_frame = true;
      break;
    }
    FilterRecord f;
    f.FileOffset = static_cast<uint32_t>(pos);
    f.RecordLength = total;
    size_t name_len = 0;
    while (name_len < NAME_FIELD && raw[pos + 12 + name_len] != '\0') ++name_len;
    f.Name.assign(raw, pos + 12, name_len);
    f.Type = get_u32le(bytes(pos + 32));
    f.Size = get_u64le(bytes(pos + 36));
    f.Comparison = static_cast<uint8_t>(raw[pos + 44]);
    size_t text = pos + FILTER_HEAD;
    size_t end = pos + total;
    std::string ext;
    // The texts must fill the record exactly; bytes left over after them also count as a bad
    // frame.
    if (!take_text(raw, text, end, f.Path) || (f.Type == FILTER_EXTENSIONS && !take_text(raw, text, end, ext)) ||
        text != end) {
      out.bad_frame = true;
      break;
    }
    if (f.Type == FILTER_EXTENSIONS) f.ExtList = ext;
    // A well-framed but invalid record still moves good_end past it; it is counted in invalid and
    // not kept.
    pos = out.good_end = end;
    if (!filter_record_valid(f)) {
      ++out.invalid;
      continue;
    }
    out.records.push_back(std::move(f));
  }
  return out;
}

bool filter_record_in_place(const std::string& raw, const FilterRecord& f) {
  // With the record inside raw and longer than FILTER_HEAD, the compare below starts inside the
  // string. The record counts as in place only when its length word, and its path with the NUL,
  // still match.
  if (f.FileOffset + static_cast<size_t>(f.RecordLength) > raw.size() || f.RecordLength <= FILTER_HEAD) return false;
  auto p = reinterpret_cast<const unsigned char*>(raw.data()) + f.FileOffset;
  return get_u32le(p) == f.RecordLength && raw.compare(f.FileOffset + FILTER_HEAD, f.Path.size() + 1, f.Path.c_str(),
                                                     f.Path.size() + 1) == 0;
}

}  // namespace brisko
