#pragma once
// The definition list "etc/bdef/bdef": one record per definition (the name line,
// then u32 DefId and u32 MaxFullCopies), in the order the definitions were made;
// the names of each definition's own files; the rule for a definition's name.
// Usable from any thread: nothing here touches the window.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/record_file.h"

namespace brisko {

constexpr size_t MAX_DEF_NAME_CHARS = 100;

// One record of the definition list. offset/end locate it in the file.
struct DefListRecord {
  std::string Name;
  uint32_t DefId = 0;
  uint32_t MaxFullCopies = 0;
  size_t offset = 0;
  size_t end = 0;
  // The name as stored when it was not UTF-8: Windows-1252, as the Windows program
  // writes it, and Name is its UTF-8 reading. Empty otherwise.
  std::string Windows1252Name;
};

std::string definition_list_path();
RecordFile<DefListRecord> read_definition_list();
// The same reading of a list stored elsewhere (a received copy being checked).
RecordFile<DefListRecord> read_definition_list(const std::string& path);
std::string encode_definition_record(const std::string& name, uint32_t id, uint32_t max);

// The per-definition file of a name: ".items", ".backups", ".sched", ".filters", ".pos",
// ".refused" while the server refused every attempt to open its last copy, and the
// resume files set aside (damaged, or of the refused copy) for a look by hand.
std::string definition_file(const std::string& name, const char* ext);
constexpr const char* REFUSED_EXT = ".refused";
constexpr const char* DAMAGED_EXT = ".damaged";
constexpr const char* DEFINITION_FILE_EXTS[] = {".items", ".backups",   ".sched",       ".filters",
                                                ".pos",   REFUSED_EXT, ".pos.damaged", ".pos.refused"};
// Removes every file of the definition.
void remove_definition_files(const std::string& name);

// Whether a name of the list was stored in Windows-1252.
bool has_windows1252_names(const RecordFile<DefListRecord>& list);
// The list rewritten in UTF-8. The files of each definition whose name changes
// follow it (one already under the new name stays). 0 or the errno of the step
// that failed; the list stands as it was then.
int rewrite_definition_list_in_utf8(const RecordFile<DefListRecord>& list);

// Edits of the first record carrying the name (names are unique in the list). The
// list is rewritten beside itself and renamed over, so a failure leaves it whole.
RecordEdit set_definition_id(const std::string& name, uint32_t id);
RecordEdit set_definition_max(const std::string& name, uint32_t max);
// Adds a record at the end (a torn last record is dropped first). 0 or the errno.
int add_definition(const std::string& name, uint32_t id, uint32_t max);
// Drops the record of old_name and adds one for new_name at the end, with the old
// record's id and maximum (returned in id and max; without an old record the values
// given are used), in one rewrite.
RecordEdit rename_definition(const std::string& old_name, const std::string& new_name, uint32_t& id,
                             uint32_t& max);
RecordEdit remove_definition(const std::string& name);

enum class NameProblem { None, Empty, TooLong, BadCharacter };
// Checks a definition name: 1 to 100 characters of a-z A-Z 0-9, blank, "-", "_",
// "." and the UTF-8 letters á é í ó ú à è ì ò ù ñ Ñ. The first problem met decides.
NameProblem definition_name_problem(const std::string& name);
// The message a refused name is shown with (empty for None and Empty).
std::string name_problem_text(NameProblem problem);

}  // namespace brisko
