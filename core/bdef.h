#pragma once
// Backup definitions: the definition list "etc/bdef/bdef", each definition's items,
// history, schedule, filters and resume files, and the one object that works on them.
#include <cstdint>
#include <string>
#include <vector>

#include "core/filters.h"
#include "core/globals.h"
#include "core/views.h"

namespace brisko {

constexpr size_t MAX_DEF_NAME_CHARS = 100;
constexpr uint32_t BACKUP_RECORD_SIZE = 40;

// One record of the definition list: the name line, then u32 DefId and u32
// MaxFullCopies. offset/end locate it in the file.
struct DefListRecord {
  std::string Name;
  uint32_t DefId = 0;
  uint32_t MaxFullCopies = 0;
  size_t offset = 0;
  size_t end = 0;
};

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

std::string definition_list_path();
RecordFile<DefListRecord> read_definition_list();
std::string encode_definition_record(const std::string& name, uint32_t id, uint32_t max);

// One record of an items file: Display line, Path line, u32 ImageIndex.
struct ItemRecord {
  std::string Display;
  std::string Path;
  uint32_t ImageIndex = 0;
  size_t offset = 0;
  size_t end = 0;
};
RecordFile<ItemRecord> read_items(const std::string& path);

// The per-definition file of a name: ".items", ".backups", ".sched", ".filters", ".pos".
std::string definition_file(const std::string& name, const char* ext);

enum class NameProblem { None, Empty, TooLong, BadCharacter };
// Checks a definition name: 1 to 100 characters of a-z A-Z 0-9, blank, "-", "_",
// "." and the UTF-8 letters á é í ó ú à è ì ò ù ñ Ñ. The first problem met decides.
NameProblem definition_name_problem(const std::string& name);

// BackupRecord as its 40 stored bytes, and back.
std::string encode_backup_record(const BackupRecord& r);
BackupRecord decode_backup_record(const unsigned char* p);

class TBRDef {
 public:
  TBRDef(ListViewModel* BDefV, ListViewModel* HistorV, ComboBoxModel* BDefL1, ListViewModel* FiltersView);

  // Asks for a new definition name until it is valid and not taken; empty when the
  // user gave none.
  std::string AskName(const std::string& prompt);
  // Adds the definition and makes it current. false (after a box) when it could not
  // be stored; nothing is then left of it.
  bool Create(const std::string& name, uint32_t id, uint32_t max);
  // Gives the current definition and its files a new name, keeping its id and
  // maximum. Nothing is lost when a step fails: moves made are undone.
  bool Rename(const std::string& new_name);
  // Removes the current definition and its files, then reloads the list.
  bool Delete();
  // Refills the definition box and selects the definition with that id, else the
  // first; loads everything of it.
  void LoadDefinitions(uint32_t id);
  // Sets the paths from the box's selection and fills the item list.
  void Select();
  bool LoadId();
  // Name of the definition with that server id; empty when none has it.
  std::string NameById(uint32_t id);
  bool LoadMaxFullCopies();
  void SaveMaxFullCopies();
  // Removes the oldest full copies while there are more than the maximum.
  void PruneFullCopies(uint32_t count);
  // Whether a stored item covers the path: a folder item (ending in '/') covers
  // itself and everything below, a file item only its own path.
  bool HasItem(const std::string& path);
  bool AppendItem(uint32_t image, const std::string& display, const std::string& path);
  void AddItem(const std::string& path, uint32_t image);
  void RemoveSelectedItems();
  void LoadHistory();
  bool ReadSelectedBackup();
  bool ReadOldestBackup();
  void RemoveBackupChain(uint64_t chain_id);
  // Reads the current definition's schedule into the page. Built with the schedule
  // record; until then it does nothing.
  void LoadSchedule();

  // The box lists at least one definition.
  bool HasDefinitions() const;

  // The current definition (the box's selection when Select last ran) and its files.
  std::string CurrentName;
  std::string ItemsPath;
  std::string BackupsPath;
  std::string SchedPath;
  std::string FiltersPath;
  std::string PosPath;

  FilterRecord CurrentFilter;
  std::vector<FilterRecord> UserFilters;  // at most MAX_USER_FILTERS
  ListViewModel* BDefV;
  ListViewModel* HistorV;
  ComboBoxModel* BDefL1;
  ListViewModel* FiltersView;
  std::vector<FilterRecord> Filters;  // at most MAX_FILTERS, in file order
  // The filters file the table was loaded from, and where its last whole record
  // ends: an add appends there only while the file is as loaded.
  std::string FiltersLoadedFrom;
  size_t FiltersEnd = 0;

  int FilterCount() const { return static_cast<int>(Filters.size()); }
  int UserFilterCount() const { return static_cast<int>(UserFilters.size()); }

 private:
  // The box lists this name (byte for byte).
  bool Listed(const std::string& name) const;
  void SetPaths(const std::string& name);
  void Reload(uint32_t id, const std::string& prefer_name);
  void ShowMaxFull();
};

}  // namespace brisko
