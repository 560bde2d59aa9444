#pragma once
// The "Restauración" page: the history of the current definition's copies, the
// restore browser (a tree of one stored copy's folders fetched node by node, and
// the file versions of the folder shown), the destination, and the buttons that
// restore a copy, a folder or chosen files, or delete a full copy. The page draws
// the views' models when told and hands the window's selections to the jobs.
#include <QObject>

#include "core/definition_history.h"
#include "core/window_services.h"

class QTreeWidgetItem;

namespace brisko {

class MainWindow;
struct RestoreNode;

class RestorePage : public QObject {
  Q_OBJECT

 public:
  explicit RestorePage(MainWindow& form);

  // Redraws the history or the restore browser from its model.
  void Render(View view);

  // A click in the history: the chosen copy becomes the browser's root.
  void HistoryClick();
  // Lists or fetches one node of the browser.
  void ExpandNode(RestoreNode* node);
  // The node of a tree item, or null.
  static RestoreNode* NodeOf(const QTreeWidgetItem* item);
  QTreeWidgetItem* ItemOf(const RestoreNode* node) const;

  // "Restaurar Copia", "Restaurar Directorio", "Restaurar Ficheros", "Borrar Copia".
  bool RestoreCopy();
  bool RestoreDirectory();
  bool RestoreFiles();
  bool DeleteCopy();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RenderHistory();
  void RenderBrowser();
  // The window's selections into the models the commands read.
  void TakeHistorySelection();
  void TakeFileSelection();
  // The selected history row's record; false when none is selected or it is a
  // separator (no box), or when it cannot be read.
  bool SelectedRecord(BackupRecord& out, bool* is_copy);
  // The checks both copy commands make first: a definition, a copy and a selected
  // copy row, each with its message; *read tells whether the row's record was read.
  bool PickCopy(const char* select_text, BackupRecord& record, bool* read);
  bool StartBrowse(RestoreNode* tree_root, RestoreNode* list_node);

  MainWindow& form_;
  // The copy the browser shows.
  BackupRecord browsed_{};
  // The root whose top level was asked for (compared, never followed).
  const RestoreNode* asked_root_ = nullptr;
  bool rendering_ = false;
};

}  // namespace brisko
