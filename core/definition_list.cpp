/*
 * Reads and rewrites the definition list as whole bytes. read_definition_list cuts the file into
 * records, each with its offset and end, and sets good_end, the end of the last whole record. A
 * name that is not UTF-8 is turned into UTF-8, and its stored bytes are kept beside it. The edits
 * reread the list, build new contents from those raw bytes and hand them to replace_file;
 * add_definition goes through add_record instead.
 */
#include "core/definition_list.h"

#include <unistd.h>

#include <cerrno>

#include "codec/safe_file.h"
#include "core/globals.h"
#include "core/text_encoding.h"
#include "platform/little_endian.h"

namespace brisko {

namespace {

bool allowed_ascii(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '_' || c == '.';
}

// á é í ó ú à è ì ò ù ñ Ñ: the second bytes after 0xC3 in UTF-8.
bool allowed_accented(unsigned char second) {
  static const unsigned char ok[] = {0xA1, 0xA9, 0xAD, 0xB3, 0xBA, 0xA0, 0xA8, 0xAC, 0xB2, 0xB9, 0xB1, 0x91};
  for (unsigned char c : ok)
    if (c == second) return true;
  return false;
}

// Writes value over the word that ends `from_end` bytes before the record's end.
RecordEdit set_word(const std::string& name, size_t from_end, uint32_t value) {
  RecordEdit edit;
  auto list = read_definition_list();
  edit.read_error = list.error;
  edit.torn = list.torn();
  if (list.error) return edit;
  for (const auto& r : list.records) {
    if (r.Name != name) continue;
    edit.found = true;
    std::string content = list.raw.substr(0, list.good_end);
    std::string word;
    word += u32le(value);
    content.replace(r.end - from_end, 4, word);
    edit.write_error = replace_file(definition_list_path(), content);
    return edit;
  }
  return edit;
}

}  // namespace

std::string definition_list_path() { return program_path("etc\\bdef\\bdef"); }

std::string definition_file(const std::string& name, const char* ext) {
  return program_path("etc\\bdef\\" + name + ext);
}

RecordFile<DefListRecord> read_definition_list() { return read_definition_list(definition_list_path()); }

RecordFile<DefListRecord> read_definition_list(const std::string& path) {
  RecordFile<DefListRecord> f;
  f.error = read_whole_file(path, f.raw);
  if (f.error) {
    // On a read error the list is empty: no records and no bytes.
    f.raw.clear();
    return f;
  }
  size_t pos = 0;
  while (pos < f.raw.size()) {
    DefListRecord r;
    r.offset = pos;
    size_t p = pos;
    // A missing name line, or fewer than 8 bytes after it, means a torn last record. Reading stops
    // there, and good_end stays at the end of the last whole record.
    if (!next_line(f.raw, p, r.Name) || f.raw.size() - p < 8) break;
    if (!is_utf8(r.Name)) {
      r.Windows1252Name = r.Name;
      r.Name = windows1252_to_utf8(r.Name);
    }
    r.DefId = get_u32le(bytes_at(f.raw, p));
    r.MaxFullCopies = get_u32le(bytes_at(f.raw, p + 4));
    r.end = p + 8;
    pos = f.good_end = r.end;
    f.records.push_back(std::move(r));
  }
  return f;
}

std::string encode_definition_record(const std::string& name, uint32_t id, uint32_t max) {
  // For "A", id 1 and max 3 this gives 10 bytes: "A\n", then 01 00 00 00 and 03 00 00 00 in
  // little-endian order.
  std::string rec = name + "\n";
  rec += u32le(id);
  rec += u32le(max);
  return rec;
}

bool has_windows1252_names(const RecordFile<DefListRecord>& list) {
  for (const auto& r : list.records)
    if (!r.Windows1252Name.empty()) return true;
  return false;
}

void remove_definition_files(const std::string& name) {
  for (const char* ext : DEFINITION_FILE_EXTS) ::unlink(definition_file(name, ext).c_str());
}

int rewrite_definition_list_in_utf8(const RecordFile<DefListRecord>& list) {
  std::string content;
  for (const auto& r : list.records) {
    content += encode_definition_record(r.Name, r.DefId, r.MaxFullCopies);
    // A name that is no definition name names no files of its own.
    if (r.Windows1252Name.empty() || definition_name_problem(r.Name) != NameProblem::None) continue;
    for (const char* ext : DEFINITION_FILE_EXTS) {
      int err = move_no_replace(definition_file(r.Windows1252Name, ext), definition_file(r.Name, ext));
      // ENOENT (no such file) and EEXIST (one already under the new name) let the moves go on. Any
      // other error returns before the list is replaced, so the list still carries the old names.
      if (err && err != ENOENT && err != EEXIST) return err;
    }
  }
  return replace_file(definition_list_path(), content);
}

RecordEdit set_definition_id(const std::string& name, uint32_t id) { return set_word(name, 8, id); }

RecordEdit set_definition_max(const std::string& name, uint32_t max) { return set_word(name, 4, max); }

int add_definition(const std::string& name, uint32_t id, uint32_t max) {
  auto list = read_definition_list();
  // A missing list (ENOENT) counts as empty, so the first definition can be added.
  if (list.error && list.error != ENOENT) return list.error;
  return add_record(definition_list_path(), list.raw, list.good_end, encode_definition_record(name, id, max));
}

RecordEdit rename_definition(const std::string& old_name, const std::string& new_name, uint32_t& id,
                             uint32_t& max) {
  RecordEdit edit;
  auto list = read_definition_list();
  edit.read_error = list.error;
  edit.torn = list.torn();
  if (list.error) return edit;
  std::string content;
  for (const auto& r : list.records) {
    // Only the first record with old_name is taken out. The new record is appended whether or not
    // one was found.
    if (!edit.found && r.Name == old_name) {
      edit.found = true;
      id = r.DefId;
      max = r.MaxFullCopies;
      continue;
    }
    // The other records are copied as their stored bytes, so a Windows-1252 name among them stays
    // as it was.
    content.append(list.raw, r.offset, r.end - r.offset);
  }
  content += encode_definition_record(new_name, id, max);
  edit.write_error = replace_file(definition_list_path(), content);
  return edit;
}

RecordEdit remove_definition(const std::string& name) {
  RecordEdit edit;
  auto list = read_definition_list();
  edit.read_error = list.error;
  edit.torn = list.torn();
  if (list.error) return edit;
  for (const auto& r : list.records) {
    if (r.Name != name) continue;
    edit.found = true;
    // Bytes past good_end, a torn tail, are left out of the rewrite.
    std::string content = list.raw.substr(0, r.offset) + list.raw.substr(r.end, list.good_end - r.end);
    edit.write_error = replace_file(definition_list_path(), content);
    return edit;
  }
  return edit;
}

NameProblem definition_name_problem(const std::string& name) {
  if (name.empty()) return NameProblem::Empty;
  size_t chars = 0;
  // Characters are counted, not bytes: "añ" is 3 bytes but 2 characters. The count is checked as
  // each character starts, so the 101st character gives TooLong even when a bad byte follows.
  for (size_t i = 0; i < name.size();) {
    if (++chars > MAX_DEF_NAME_CHARS) return NameProblem::TooLong;
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (!allowed_ascii(c)) return NameProblem::BadCharacter;
      ++i;
      continue;
    }
    // A 0xC3 in the last byte has no second byte and is refused.
    if (c != 0xC3 || i + 1 >= name.size() || !allowed_accented(static_cast<unsigned char>(name[i + 1])))
      return NameProblem::BadCharacter;
    i += 2;
  }
  return NameProblem::None;
}

std::string name_problem_text(NameProblem problem) {
  switch (problem) {
    case NameProblem::TooLong:
      return "Se supero el máximo de " + std::to_string(MAX_DEF_NAME_CHARS) +
             " caracteres permitidos para el nombre de una definición de backup.";
    case NameProblem::BadCharacter:
      return "Caracter no permitido en el nombre de la definición.\nSólo se permiten caractéres alfanúmericos, "
             "espacio, guión, guión de subrayado y punto.";
    default:
      return {};
  }
}

}  // namespace brisko
