#pragma once
// The main window's views that the logic fills. The window renders them when told
// through WindowServices::ViewChanged; the logic never touches a widget. Models are
// changed and read on the user-interface thread only.
#include "core/restore_tree.h"
#include "core/sched_record.h"
#include "core/view_models.h"

namespace brisko {

// The scheduler page: what its controls show, as a schedule record. Each part's
// controls are enabled exactly when its enable box is ticked.
struct SchedulePageModel {
  ScheduleRecord shown;
};

// The views of the main window that the logic fills.
struct MainViews {
  ListViewModel BDefV{{}, true};  // the definition's content, sorted by text
  ListViewModel HistorV;          // history, newest first
  ComboBoxModel BDefL1;           // definition names, sorted
  ListViewModel FiltersView;      // the definition's filters, in file order
  EditModel MaxFull;              // maximum of full copies, at most two digits
  CheckBoxModel CheckBoxNod32_1;  // antivirus scan before the copy
  CheckBoxModel Apagaralterminarlacopia1;  // menu item "&Apagar al terminar la copia"
  RestoreTree ResDir;             // restore browser: folders of the chosen copy
  ListViewModel ResFiles;         // restore browser: files of the chosen folder
  SchedulePageModel SchedulePage;  // "Planificador": the current definition's schedule
  TreeViewModel SchedQueueView;    // "Planificador": the queued runs
};

}  // namespace brisko
