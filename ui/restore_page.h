#pragma once
// The "Restauración" page: the history of the current definition's copies, the
// restore browser (a tree of one stored copy's folders fetched node by node, and
// the file versions of the folder shown), the destination, and the buttons that
// restore a copy, a folder or chosen files, or delete a full copy. The page draws
// the views' models when told and hands its lists' selections to the jobs.
#include <QObject>
#include <QSize>

#include "core/history_file.h"
#include "core/window_services.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace brisko {

struct RestoreNode;

class RestorePage : public QObject {
  Q_OBJECT

 public:
  // Adds the page to the tab area: the history beside the destination tree; the
  // restore browser (folders beside their files) below, each with its button.
  explicit RestorePage(QTabWidget* pages);

  // Brings the page to the front.
  void Show();
  // Which lists take the spare height, by the height every page gets.
  void LayOut(QSize area);
  // The antivirus boxes beside the restore buttons.
  void ShowNod32(bool on);
  void HideWaitPanels();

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

  // ---- controls ----
  QWidget* TabSheet2 = nullptr;
  QLabel* Label6 = nullptr;  // "HISTORICO DE COPIAS DE SEGURIDAD"
  QTreeWidget* HistorV = nullptr;
  QPushButton* BitBtn5 = nullptr;  // "Restaurar Copia"
  QCheckBox* CheckBoxNod32_4 = nullptr;
  QPushButton* BitBtn10 = nullptr;  // "Borrar Copia"
  QLabel* Label12 = nullptr;        // "DIRECTORIO DESTINO:"
  QTreeWidget* DstDir = nullptr;
  QLabel* DstDirLabel = nullptr;
  QLabel* Label7 = nullptr;  // "NAVEGADOR DE RESTAURACIÓN"
  QTreeWidget* ResDir = nullptr;
  QTreeWidget* ResFiles = nullptr;
  QPushButton* BitBtn8 = nullptr;  // "Restaurar Directorio"
  QCheckBox* CheckBoxNod32_2 = nullptr;
  QPushButton* BitBtn9 = nullptr;  // "Restaurar Ficheros"
  QCheckBox* CheckBoxNod32_3 = nullptr;
  QLabel* Panel1 = nullptr;  // "Borrando. Por favor, espere ..."
  QLabel* Panel2 = nullptr;  // "Obteniendo datos del servidor ..."

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPage();
  // The file list: the name takes all but what the size and the whole backup
  // stamp need.
  void LayOutFileColumns();
  // The wait panels over the lists they stand for.
  void CentreWaitPanels();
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

  QTabWidget* pages_;
  // The copy the browser shows.
  BackupRecord browsed_{};
  // The root whose top level was asked for (compared, never followed).
  const RestoreNode* asked_root_ = nullptr;
  bool rendering_ = false;
};

}  // namespace brisko
