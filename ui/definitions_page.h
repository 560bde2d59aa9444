#pragma once
// The "Definición" page and the definition controls of the header: choosing,
// creating, renaming and deleting definitions, building a definition's content and
// its filters by dragging from the file explorer (or with the pop-up menus), the
// Delete key, and the maximum of full copies. The definitions object does the file
// work; the page draws its views when told and hands it its lists' selections.
#include <QObject>
#include <QSize>
#include <functional>
#include <memory>

#include "core/window_services.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QWidget;

namespace brisko {

class FilterDialog;

class DefinitionsPage : public QObject {
  Q_OBJECT

 public:
  // The definition controls of the window's header strip, which this page works.
  struct HeaderControls {
    QComboBox* BDefL1 = nullptr;
    QCheckBox* CheckBoxNod32_1 = nullptr;
    QToolButton* ToolButton4 = nullptr;  // new definition
    QToolButton* ToolButton5 = nullptr;  // modify definition
    QToolButton* ToolButton6 = nullptr;  // delete definition
    QLineEdit* MaxFull = nullptr;
  };

  // Adds the page to the tab area.
  DefinitionsPage(QTabWidget* pages, const HeaderControls& header);
  ~DefinitionsPage() override;

  // Brings the page to the front.
  void Show();
  // Which lists take the spare height, by the height every page gets.
  void LayOut(QSize area);

  // Redraws one of the page's views from its model (other views are left alone).
  void Render(View view);

  // The commands.
  void BDefListChange(int index);
  void NewDefinition();
  void RenameDefinition();
  void DeleteDefinition();
  // Drops: only from the file explorer onto the content, from the explorer or the
  // content onto the filters. A drag from elsewhere (another program) is refused.
  bool AcceptsContentFrom(const QObject* source) const;
  bool AcceptsFiltersFrom(const QObject* source) const;
  void AddContent(QTreeWidget* source);
  void CreateFilters(QTreeWidget* source);
  void RemoveSelectedItems();
  void DeleteSelectedFilters();
  void MaxFullKeyUp();

  // The filter dialog, made on first use, and how it is shown: modally, or, with
  // nobody to answer it, cancelled at once. Tests answer it themselves.
  FilterDialog& FilterSel();
  void SetFilterDialogRunner(std::function<int(FilterDialog&)> run) { run_filter_dialog_ = std::move(run); }

  // Pop-up menus of the explorer, the content and the filters.
  QMenu* PopupMenu3 = nullptr;  // SrcDir
  QMenu* PopupMenu4 = nullptr;  // SrcFiles
  QMenu* PopupMenu2 = nullptr;  // BDefV
  QMenu* PopupMenu5 = nullptr;  // FiltersView
  QAction* Aadiracontenido1 = nullptr;
  QAction* CrearFiltro1 = nullptr;
  QAction* Aadiracontenido2 = nullptr;
  QAction* Crearfiltro2 = nullptr;
  QAction* CrearFiltro3 = nullptr;
  QAction* Borrar1 = nullptr;
  QAction* Borrar2 = nullptr;

  // ---- controls ----
  QWidget* TabSheet1 = nullptr;
  QLabel* Label20 = nullptr;  // "CONTENIDO"
  QTreeWidget* BDefV = nullptr;
  QLabel* Label3 = nullptr;  // "FILTROS"
  QTreeWidget* FiltersView = nullptr;
  QLabel* Label1 = nullptr;  // "EXPLORADOR DE ARCHIVOS"
  QTreeWidget* SrcDir = nullptr;
  QTreeWidget* SrcFiles = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPage();
  void BuildMenus();
  void ConnectCommands();
  // Hands the rows selected in the window to the model the definitions object reads.
  void TakeSelection(QTreeWidget* view, View which);
  bool Drop(QTreeWidget* target, QEvent* event);

  QTabWidget* pages_;
  HeaderControls header_;
  std::unique_ptr<FilterDialog> filter_sel_;
  std::function<int(FilterDialog&)> run_filter_dialog_;
};

}  // namespace brisko
