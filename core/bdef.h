#pragma once
// The one object that works on the backup definitions for the window: the
// current definition, its paths and the views of its list, items, history and
// filters. The files themselves are read and written by definition_list,
// items_file and history_file, which workers use directly; the filters' records
// are in filters.
#include <cstdint>
#include <string>
#include <vector>

#include "core/definition_list.h"
#include "core/filters.h"
#include "core/globals.h"
#include "core/history_file.h"
#include "core/items_file.h"
#include "core/views.h"

namespace brisko {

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
  // Stores the MaxFull field's number (one or two digits) as the current
  // definition's maximum; any other text is not stored. The field is left as typed.
  void SaveMaxFullCopies();
  // Removes the oldest full copies while count (the full copies held) is above the
  // maximum, never the copy of running_chain (a running backup's own); the count
  // left.
  uint32_t PruneFullCopies(uint32_t count, uint64_t running_chain);
  // Whether a stored item covers the path: a folder item (ending in '/') covers
  // itself and everything below, a file item only its own path.
  bool HasItem(const std::string& path);
  bool AppendItem(uint32_t image, const std::string& display, const std::string& path);
  // Why the current definition would refuse the item, empty when it takes it;
  // `pending` are items to be added before it. Writes nothing.
  std::string ItemRefusal(const std::string& path, const std::vector<std::string>& pending = {});
  void AddItem(const std::string& path, uint32_t image);
  void RemoveSelectedItems();
  void LoadHistory();
  // The schedule (record, page, queue).
  // current_schedule := empty, its one-off date the one the page shows.
  void ClearSchedule();
  void ScheduleToWindow();
  void WindowToSchedule();
  // Reads the current definition's schedule file into current_schedule and the page.
  void LoadSchedule();
  // Writes current_schedule to the current definition's schedule file.
  bool SaveSchedule();
  // Stops the scheduler, refills the queue from every registered definition, saves
  // it and starts a new scheduler when it is not empty.
  void RebuildScheduleQueue();
  // Lists the queue in SchedQueueView, from a copy taken under CS_SCHED.
  void ShowScheduleQueue();

  // The box lists at least one definition.
  bool HasDefinitions() const;

  // The current definition (the box's selection when Select last ran) and its files.
  std::string CurrentName;
  std::string ItemsPath;
  std::string BackupsPath;
  std::string SchedPath;
  std::string FiltersPath;
  std::string PosPath;
  // The current definition's id on the server (0 until it is registered), and the
  // full copies its history held when it was last loaded.
  uint32_t current_def_id = 0;
  uint32_t full_copy_count = 0;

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

// The current definition's filters and the user filters (bdef_filters.cpp).

// Appends CurrentFilter to the filters file and the tables. false (after a box) when
// the table is full, the filter is not valid or the file cannot be written.
bool filters_add(TBRDef& def);
// Adds the row of CurrentFilter to the filter list.
void filters_add_node(TBRDef& def);
// Copies CurrentFilter into the table.
void filters_append_record(TBRDef& def);
void filters_clear(TBRDef& def);
// Cuts the filters selected in the filter list out of the file, then reloads.
void filters_delete_selected(TBRDef& def);
// Reads the current definition's filters file into the table and the filter list.
// A bad record stops the reading there with a red line; the good ones stay.
void filters_load(TBRDef& def);

// Reads the user filter file; a bad line stops the reading there with a red line.
void user_filters_load(TBRDef& def);
// Rewrites the user filter file from the table (nothing when it is empty). false
// after a box when it cannot be written; the old file then stays.
bool user_filters_save(TBRDef& def);

// The first filter that excludes the path, or null.
const FilterRecord* filter_match(const TBRDef& def, const std::string& path);

}  // namespace brisko
