/*
 * Builds the "Definición" tab and wires the header's definition controls to the current
 * definitions object, which does the file work. Render draws the row models held in g().views into
 * the lists, and before a removal TakeSelection copies the on-screen selection back into those
 * models for the definitions object to read. Content and filters arrive either from the pop-up
 * menus or from drops caught in eventFilter, and both paths end in AddContent or CreateFilters
 * with the source widget. Folder filters go through one shared filter dialog, which is shown
 * through a replaceable runner so that a headless run treats it as cancelled.
 */
#include "ui/definitions_page.h"

#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>

#include "core/bdef.h"
#include "core/globals.h"
#include "core/items_file.h"
#include "core/job_requests.h"
#include "core/log.h"
#include "ui/directory_browsing.h"
#include "ui/display_environment.h"
#include "ui/filter_dialog.h"
#include "ui/image_list.h"
#include "ui/page_controls.h"
#include "ui/window_style.h"

namespace brisko {

namespace {

// Uses the string's size rather than a terminator, so the whole byte string is converted.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Above this page height the content and the filters take the spare height.
constexpr int kPageTall = 380;
// The height the folder tree and the file list are fixed to on a tall page; LayOut applies it.
constexpr int kExplorerHeight = 257;

const char* const kNoDefinitionsToFill =
    "Atención, no existen definiciones de copia de seguridad.\nPor favor, pulse el botón \"Nueva Def.\" para crear "
    "una.";

// Only the content and filter lists have row models that TakeSelection can update; any other view
// gives null, and TakeSelection then does nothing.
ListViewModel* model_of(View view) {
  MainViews& v = g().views;
  return view == View::DefinitionItems ? &v.BDefV : view == View::Filters ? &v.FiltersView : nullptr;
}

// Blocks the list's signals so that clearing and refilling it emits no selection changes. Column 0
// gets the caption and sub[i] goes to column i+1; for example, sub[0] lands in column 1.
void fill_list(QTreeWidget* list, const ListViewModel& model) {
  const QSignalBlocker quiet(list);
  list->clear();
  QList<QTreeWidgetItem*> rows;
  for (const ListRow& r : model.rows) {
    auto* item = new QTreeWidgetItem(QStringList(qs(r.caption)));
    for (size_t i = 0; i < r.sub.size(); ++i) item->setText(static_cast<int>(i) + 1, qs(r.sub[i]));
    if (r.image >= 0) set_picture(item, r.image);
    rows.append(item);
  }
  list->addTopLevelItems(rows);
  // Selection is applied only after the rows are in the list, because an item's selection lives in
  // its view. Row i matches model.rows[i] because the rows were appended in model order.
  for (int i = 0; i < rows.size(); ++i) rows[i]->setSelected(model.rows[static_cast<size_t>(i)].selected);
}

// Scans only top-level rows, in list order.
std::vector<QTreeWidgetItem*> selected_rows(QTreeWidget* list) {
  std::vector<QTreeWidgetItem*> out;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) out.push_back(list->topLevelItem(i));
  return out;
}

// Never cut to fit: a path the definition's files cannot hold is refused.
bool path_fits(const std::string& path) {
  // A path exactly PATH_MAX_BYTES long is still accepted.
  if (path.size() <= PATH_MAX_BYTES) return true;
  WARNING_BOX("ATENCION: La ruta '%s' es demasiado larga (máximo %d caracteres).", path.c_str(),
              static_cast<int>(PATH_MAX_BYTES));
  return false;
}

// Whether a content row names a folder: as its item was stored when it was added
// (decided then from the file system), else as the file system says now. Never
// from its picture: an unreadable file has the same picture as an unusable folder.
bool content_row_is_folder(const TBRDef& def, const std::string& display) {
  // Reads the items file again on every call. The first record whose Display matches decides, and
  // a stored path ending in '/' marks a folder.
  auto items = read_items(def.ItemsPath);
  for (const ItemRecord& r : items.records)
    if (r.Display == display) return !r.Path.empty() && r.Path.back() == '/';
  // When no record matches, stat follows links, so a link to a folder counts as a folder; a
  // failing stat counts as "not a folder".
  struct stat st;
  return ::stat(display.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DefinitionsPage::DefinitionsPage(QTabWidget* pages, const HeaderControls& header)
    : pages_(pages), header_(header) {
  BuildPage();
  // The headless branch still runs FormShow so the dialog is prepared. It then returns 2, and
  // CreateFilters applies the dialog only on 1.
  run_filter_dialog_ = [](FilterDialog& dialog) {
    if (!running_headless()) return dialog.exec();
    // Nobody to answer it: cancelled, as any question without a person.
    dialog.FormShow();
    std::fprintf(stderr, "Selector de Filtro\n");
    return 2;
  };
  // Drags start from the explorer and from the content list, always as copies.
  for (QTreeWidget* source : {SrcDir, SrcFiles, BDefV}) {
    source->setDragEnabled(true);
    source->setDefaultDropAction(Qt::CopyAction);
  }
  SrcDir->setDragDropMode(QAbstractItemView::DragOnly);
  SrcFiles->setDragDropMode(QAbstractItemView::DragOnly);
  // The content list is both a drag source (towards the filters) and a drop target (from the
  // explorer).
  BDefV->setDragDropMode(QAbstractItemView::DragDrop);
  FiltersView->setDragDropMode(QAbstractItemView::DropOnly);
  // Both the viewport and the widget are filtered: drag events reach the viewport, while the
  // Delete key releases that eventFilter checks arrive at the widget itself.
  for (QTreeWidget* target : {BDefV, FiltersView}) {
    target->setAcceptDrops(true);
    target->viewport()->setAcceptDrops(true);
    target->viewport()->installEventFilter(this);
    target->installEventFilter(this);
  }
  // Every key release in this field goes to MaxFullKeyUp through eventFilter.
  header_.MaxFull->installEventFilter(this);
  // Only digits can be typed. A field left empty shows the stored maximum again.
  const QRegularExpression digits(QStringLiteral("[0-9]{0,2}"));
  header_.MaxFull->setValidator(new QRegularExpressionValidator(digits, header_.MaxFull));
  connect(header_.MaxFull, &QLineEdit::editingFinished, this, [this] {
    // Restoring the text here calls setText, which is no key release, so nothing is saved.
    if (header_.MaxFull->text().isEmpty()) header_.MaxFull->setText(QString::number(g().max_full_copies));
  });
  // The filter list halves its width between path and rule; the file list gives
  // the name what the size and date leave, and they take what their texts need.
  FiltersView->header()->setSectionResizeMode(QHeaderView::Stretch);
  QHeaderView* files = SrcFiles->header();
  files->setStretchLastSection(false);
  files->setSectionResizeMode(0, QHeaderView::Stretch);
  files->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  files->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  // Right-aligns the size column's header to match the right-aligned sizes in the rows.
  SrcFiles->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  BuildMenus();
  ConnectCommands();
}

DefinitionsPage::~DefinitionsPage() = default;

// Content and filters side by side, the file explorer below them: the folder tree
// beside the file list.
void DefinitionsPage::BuildPage() {
  // The grid has headers in row 0, the two lists in row 1, the bevel in row 2, the explorer label
  // in row 3 and the explorer in row 4. LayOut stretches row 1 or row 4.
  TabSheet1 = add_page(pages_, "TabSheet1", QStringLiteral("Definición"));
  auto* grid = new QGridLayout(TabSheet1);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->setHorizontalSpacing(7);
  Label20 = make_header_label(TabSheet1, "Label20", QStringLiteral("CONTENIDO"));
  BDefV = make_list(TabSheet1, "BDefV", {}, true);
  Label3 = make_header_label(TabSheet1, "Label3", QStringLiteral("FILTROS"));
  FiltersView = make_list(TabSheet1, "FiltersView", {QStringLiteral("Nombre"), QStringLiteral("Filtro")}, true);
  Label1 = make_header_label(TabSheet1, "Label1", QStringLiteral("EXPLORADOR DE ARCHIVOS"));
  SrcDir = make_tree(TabSheet1, "SrcDir");
  SrcFiles = make_list(TabSheet1, "SrcFiles",
                       {QStringLiteral("Nombre"), QStringLiteral("Tamaño"), QStringLiteral("Fecha modificación")}, true);
  auto* explorer = new QHBoxLayout;
  explorer->setSpacing(7);
  // The stretches 2 and 3 give the folder tree two fifths of the width and the file list three
  // fifths.
  explorer->addWidget(SrcDir, 2);
  explorer->addWidget(SrcFiles, 3);
  grid->addWidget(Label20, 0, 0);
  grid->addWidget(Label3, 0, 1);
  grid->addWidget(BDefV, 1, 0);
  grid->addWidget(FiltersView, 1, 1);
  grid->addWidget(make_bevel(TabSheet1, "Bevel1"), 2, 0, 1, 2);
  grid->addWidget(Label1, 3, 0, 1, 2);
  grid->addLayout(explorer, 4, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
}

void DefinitionsPage::Show() { pages_->setCurrentWidget(TabSheet1); }

// Tall, the content and the filters take the spare height and the explorer keeps a
// fixed one; short, the other way round.
void DefinitionsPage::LayOut(QSize area) {
  // The page counts as tall only above 380: a height of exactly 380 uses the short layout.
  const bool tall = area.height() > kPageTall;
  for (QWidget* list : {BDefV, FiltersView}) tall ? free_height(list) : fix_height(list, kShortList);
  for (QWidget* view : {SrcDir, SrcFiles})
    tall ? fix_height(view, kExplorerHeight) : free_height(view);
  set_row_stretch(TabSheet1, 1, tall ? 1 : 0);
  set_row_stretch(TabSheet1, 4, tall ? 0 : 1);
}

void DefinitionsPage::BuildMenus() {
  // Each menu is owned by its list. Qt reports the request position in viewport coordinates, so it
  // is mapped from the viewport to place the pop-up.
  auto menu = [this](QTreeWidget* owner, const char* name) {
    auto* m = new QMenu(owner);
    m->setObjectName(QLatin1String(name));
    owner->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(owner, &QWidget::customContextMenuRequested, m,
            [m, owner](const QPoint& at) { m->popup(owner->viewport()->mapToGlobal(at)); });
    return m;
  };
  auto item = [](QMenu* m, const char* name, const char* text) {
    QAction* a = m->addAction(QString::fromUtf8(text));
    a->setObjectName(QLatin1String(name));
    return a;
  };
  PopupMenu3 = menu(SrcDir, "PopupMenu3");
  Aadiracontenido1 = item(PopupMenu3, "Aadiracontenido1", "&Añadir a Contenido");
  PopupMenu3->addSeparator();
  CrearFiltro1 = item(PopupMenu3, "CrearFiltro1", "&Crear Filtro");
  PopupMenu4 = menu(SrcFiles, "PopupMenu4");
  Aadiracontenido2 = item(PopupMenu4, "Aadiracontenido2", "&Añadir a Contenido");
  PopupMenu4->addSeparator();
  Crearfiltro2 = item(PopupMenu4, "Crearfiltro2", "&Crear Filtro");
  PopupMenu2 = menu(BDefV, "PopupMenu2");
  CrearFiltro3 = item(PopupMenu2, "CrearFiltro3", "&Crear Filtro");
  PopupMenu2->addSeparator();
  Borrar1 = item(PopupMenu2, "Borrar1", "&Borrar");
  PopupMenu5 = menu(FiltersView, "PopupMenu5");
  Borrar2 = item(PopupMenu5, "Borrar2", "&Borrar");
}

void DefinitionsPage::ConnectCommands() {
  // The menu actions hand over the source widget just as a drop does, so both paths share
  // AddContent and CreateFilters.
  connect(Aadiracontenido1, &QAction::triggered, this, [this] { AddContent(SrcDir); });
  connect(Aadiracontenido2, &QAction::triggered, this, [this] { AddContent(SrcFiles); });
  connect(CrearFiltro1, &QAction::triggered, this, [this] { CreateFilters(SrcDir); });
  connect(Crearfiltro2, &QAction::triggered, this, [this] { CreateFilters(SrcFiles); });
  connect(CrearFiltro3, &QAction::triggered, this, [this] { CreateFilters(BDefV); });
  connect(Borrar1, &QAction::triggered, this, &DefinitionsPage::RemoveSelectedItems);
  connect(Borrar2, &QAction::triggered, this, &DefinitionsPage::DeleteSelectedFilters);
  // A choice of the user's; the definitions object sets the box without this.
  connect(header_.BDefL1, &QComboBox::activated, this, &DefinitionsPage::BDefListChange);
  connect(header_.ToolButton4, &QToolButton::clicked, this, &DefinitionsPage::NewDefinition);
  connect(header_.ToolButton5, &QToolButton::clicked, this, &DefinitionsPage::RenameDefinition);
  connect(header_.ToolButton6, &QToolButton::clicked, this, &DefinitionsPage::DeleteDefinition);
}

// Views of other pages reach the default branch and are ignored.
void DefinitionsPage::Render(View view) {
  MainViews& v = g().views;
  switch (view) {
    case View::DefinitionItems:
      fill_list(BDefV, v.BDefV);
      return;
    case View::Filters:
      fill_list(FiltersView, v.FiltersView);
      return;
    case View::DefinitionList: {
      // Signals are blocked so that refilling the box and setting its index emit no change
      // signals.
      const QSignalBlocker quiet(header_.BDefL1);
      header_.BDefL1->clear();
      for (const std::string& name : v.BDefL1.items) header_.BDefL1->addItem(qs(name));
      header_.BDefL1->setCurrentIndex(v.BDefL1.selected);
      return;
    }
    case View::MaxFull:
      header_.MaxFull->setText(qs(v.MaxFull.text));
      return;
    case View::Nod32Box:
      header_.CheckBoxNod32_1->setChecked(v.CheckBoxNod32_1.checked);
      return;
    default:
      return;
  }
}

// Walks the model's rows by index. A model row with no matching list row ends up unselected.
void DefinitionsPage::TakeSelection(QTreeWidget* view, View which) {
  ListViewModel* model = model_of(which);
  if (!model) return;
  for (size_t i = 0; i < model->rows.size(); ++i) {
    QTreeWidgetItem* row = view->topLevelItem(static_cast<int>(i));
    model->rows[i].selected = row && row->isSelected();
  }
}

// Records the index first, then has the definitions object select it and load its history,
// schedule, filters and maximum in that order.
void DefinitionsPage::BDefListChange(int index) {
  TBRDef* def = g().current_bdef;
  if (!def) return;
  g().views.BDefL1.selected = index;
  def->Select();
  def->LoadHistory();
  def->LoadSchedule();
  filters_load(*def);
  def->LoadMaxFullCopies();
  // Only the first two characters are kept: a stored maximum of 150 would show as "15".
  g().views.MaxFull.text = std::to_string(g().max_full_copies).substr(0, 2);
  services().ws->ViewChanged(View::MaxFull);
}

void DefinitionsPage::NewDefinition() {
  TBRDef* def = g().current_bdef;
  if (!def) return;
  const std::string name = def->AskName(
      "Indique el nombre que desea asignar a la nueva definición de copia de seguridad.\nPor ejemplo: Copia de "
      "archivos de correo.");
  // An empty name means the question was cancelled, so nothing is created.
  if (name.empty()) return;
  def->Create(name, 0, 1);
  Show();
}

void DefinitionsPage::RenameDefinition() {
  TBRDef* def = g().current_bdef;
  if (!def || !def->HasDefinitions()) return;
  const std::string name =
      def->AskName("Indique el nuevo nombre para la definición de copia de seguridad seleccionada.");
  if (!name.empty()) def->Rename(name);
  def->RebuildScheduleQueue();
  def->ShowScheduleQueue();
}

void DefinitionsPage::DeleteDefinition() {
  TBRDef* def = g().current_bdef;
  if (!def || !def->HasDefinitions()) {
    WARNING_BOX("No existen definiciones de copia de seguridad.");
    return;
  }
  const bool yes = services().ws->Confirm(
      "Confirmación",
      "¡¡¡ ATENCION !!!\r\n\r\nSe va a proceder al borrado permanende de la definición de copia de seguridad "
      "seleccionada\r\njunto con todas las copias que se hayan llevado a cabo de la misma.\r\n\r\n¿ Desea continuar ?");
  if (!yes) return;
  // The job carries only its mode; if StartDeletion refuses, no status window is shown.
  DeleteJob job;
  job.Mode = DELETE_DEFINITION;
  // The starter takes the operation lock and switches the command controls off.
  if (!job_starter().StartDeletion(job)) return;
  services().ws->ShowStatusWindow();
}

bool DefinitionsPage::AcceptsContentFrom(const QObject* source) const {
  // A drag from another program has a null source and is refused.
  return source && (source == SrcDir || source == SrcFiles);
}

bool DefinitionsPage::AcceptsFiltersFrom(const QObject* source) const {
  return source && (source == SrcDir || source == SrcFiles || source == BDefV);
}

void DefinitionsPage::AddContent(QTreeWidget* source) {
  TBRDef* def = g().current_bdef;
  // Both explorer views are repainted even when the method returns early.
  SrcDir->viewport()->update();
  SrcFiles->viewport()->update();
  if (!def || !def->HasDefinitions()) {
    WARNING_BOX("%s", kNoDefinitionsToFill);
    return;
  }
  if (source == SrcDir) {
    QTreeWidgetItem* node = source->currentItem();
    if (!node) return;
    // Top-level nodes are the "Mi PC" and network roots, never usable paths.
    if (!node->parent()) {
      WARNING_BOX(
          "Los elementos \"Mi PC\" y \"Unidades de red\" no pueden formar parte de una definición de copia de "
          "seguridad.\n");
      return;
    }
    const std::string path = record_path(node);
    // An empty path means the node carries no record, for example a folder whose name cannot be
    // shown.
    if (path.empty() || !path_fits(path)) return;
    def->AddItem(path, static_cast<uint32_t>(picture_of(node)));
    return;
  }
  if (source != SrcFiles) return;
  // Every selected row is handled on its own: a row that is too long is warned about and skipped,
  // and the others are still added.
  for (QTreeWidgetItem* row : selected_rows(source)) {
    const std::string path = record_path(row);
    if (path.empty() || !path_fits(path)) continue;  // a "!" row carries nothing
    def->AddItem(path, static_cast<uint32_t>(picture_of(row)));
  }
}

// Files get exclude filters at once, while folders are collected for a single dialog. For example,
// selecting a.txt and docs/ excludes a.txt immediately, even if the dialog for docs/ is then
// cancelled.
void DefinitionsPage::CreateFilters(QTreeWidget* source) {
  TBRDef* def = g().current_bdef;
  SrcDir->viewport()->update();
  SrcFiles->viewport()->update();
  if (!def || !def->HasDefinitions()) {
    WARNING_BOX("%s", kNoDefinitionsToFill);
    return;
  }
  // What the dialog's filter is applied to, once it is accepted.
  std::vector<std::string> folders;
  if (source == SrcDir) {
    QTreeWidgetItem* node = source->currentItem();
    if (!node) return;
    if (!node->parent()) {
      WARNING_BOX("No es posible aplicar filtros a los elementos \"Mi PC\" y \"Unidades de red\".\n");
      return;
    }
    const std::string path = record_path(node);
    if (path.empty() || !path_fits(path)) return;
    folders.push_back(path);
  } else if (source == SrcFiles || source == BDefV) {
    const bool content = source == BDefV;
    for (QTreeWidgetItem* row : selected_rows(source)) {
      std::string path;
      bool folder = false;
      if (content) {
        // A content row's text is its display path; the trailing '/' is added so that a folder's
        // filter path marks it as a folder.
        path = row->text(0).toStdString();
        folder = content_row_is_folder(*def, path);
        if (folder && path.back() != '/') path += '/';
      } else {
        path = record_path(row);
        // An explorer row's record path ends in '/' exactly when it was listed as a folder.
        folder = !path.empty() && path.back() == '/';
      }
      if (path.empty() || !path_fits(path)) continue;
      if (folder) {
        folders.push_back(path);
        continue;
      }
      // A file is excluded at once.
      def->CurrentFilter.Type = FILTER_EXCLUDE;
      def->CurrentFilter.Path = path;
      filters_add(*def);
    }
  } else {
    return;
  }
  if (folders.empty()) return;

  FilterDialog& dialog = FilterSel();
  if (run_filter_dialog_(dialog) != 1) return;
  // The kind and parameters the dialog left apply to every folder.
  for (const std::string& path : folders) {
    def->CurrentFilter.Path = path;
    filters_add(*def);
  }
}

FilterDialog& DefinitionsPage::FilterSel() {
  // Made once, bound to the definitions object current at first use, and reused on later calls.
  // Callers reach it only after checking that a definitions object exists.
  if (!filter_sel_) filter_sel_ = std::make_unique<FilterDialog>(*g().current_bdef, TabSheet1->window());
  return *filter_sel_;
}

void DefinitionsPage::RemoveSelectedItems() {
  TBRDef* def = g().current_bdef;
  if (!def) return;
  // The on-screen selection must reach the model before the definitions object removes the
  // selected rows.
  TakeSelection(BDefV, View::DefinitionItems);
  def->RemoveSelectedItems();
}

void DefinitionsPage::DeleteSelectedFilters() {
  TBRDef* def = g().current_bdef;
  if (!def) return;
  TakeSelection(FiltersView, View::Filters);
  filters_delete_selected(*def);
}

// Runs on every key release in the field and saves whatever text is there; the validator limits it
// to at most two digits, and it may be empty.
void DefinitionsPage::MaxFullKeyUp() {
  TBRDef* def = g().current_bdef;
  if (!def) return;
  g().views.MaxFull.text = header_.MaxFull->text().toStdString();
  def->SaveMaxFullCopies();
}

// Handles DragEnter, DragMove and Drop alike: accepting the enter and move events is what lets the
// drop arrive, and only the Drop event acts. Returning true keeps the list's own drop handling
// from running, so no rows are moved or inserted.
bool DefinitionsPage::Drop(QTreeWidget* target, QEvent* event) {
  auto* drag = static_cast<QDropEvent*>(event);
  const bool content = target == BDefV;
  const QObject* source = drag->source();
  const bool accepted = content ? AcceptsContentFrom(source) : AcceptsFiltersFrom(source);
  if (!accepted) {
    drag->ignore();
    return true;
  }
  drag->setDropAction(Qt::CopyAction);
  drag->accept();
  if (event->type() != QEvent::Drop) return true;
  // Any accepted source other than the two explorer views is the content list, which is accepted
  // only for filters.
  QTreeWidget* from = source == SrcDir ? SrcDir : source == SrcFiles ? SrcFiles : BDefV;
  if (content)
    AddContent(from);
  else
    CreateFilters(from);
  return true;
}

// Drag events are taken only from the two lists' viewports. Key releases are acted on but then
// passed on by returning false, so the widgets still receive them.
bool DefinitionsPage::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
    if (watched == BDefV->viewport()) return Drop(BDefV, event);
    if (watched == FiltersView->viewport()) return Drop(FiltersView, event);
    return false;
  }
  if (type != QEvent::KeyRelease) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Any key release in this field saves, arrow keys included.
  if (watched == header_.MaxFull) {
    MaxFullKeyUp();
  } else if (key->key() == Qt::Key_Delete && watched == BDefV) {
    RemoveSelectedItems();
  } else if (key->key() == Qt::Key_Delete && watched == FiltersView) {
    DeleteSelectedFilters();
  }
  return false;
}

}  // namespace brisko
