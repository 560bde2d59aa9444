/*
 * Builds the restore tab and drives its three lists from the shared view models in g().views.
 * Render redraws the history or the browser from its model, and the Take*Selection helpers copy
 * the widgets' selections back before a command reads them. A history click makes the chosen copy
 * the only root of the browser tree. Expanding a node either starts a browse job that fetches its
 * contents, showing Panel2 meanwhile, or lists its loaded file versions in ResFiles. Tree items
 * carry their RestoreNode's address, so nodes taken from items or from the tree's Selected are
 * checked with Holds before they are followed. The restore and delete buttons check the selection
 * and destination, then hand a job to job_starter().
 */
#include "ui/restore_page.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

#include "core/bdef.h"
#include "core/globals.h"
#include "core/job_requests.h"
#include "core/log.h"
#include "core/restore_tree.h"
#include "ui/image_list.h"
#include "ui/page_controls.h"
#include "ui/window_style.h"

namespace brisko {

namespace {

// Beside the roles of the pictures.
constexpr int kNodeRole = Qt::UserRole + 16;
// Above this page height the history takes the spare height.
constexpr int kPageTall = 420;
// Fixed height in pixels of the browser's tree and file list while the page is tall (see LayOut).
constexpr int kBrowserHeight = 233;

// Each antivirus box starts checked; its state becomes the job's Scan flag when a restore starts.
QCheckBox* make_nod32_box(QWidget* parent, const char* name) {
  auto* c = new QCheckBox(QStringLiteral("Nod32"), parent);
  c->setObjectName(QLatin1String(name));
  c->setChecked(true);
  return c;
}

// A wait message shown over a list while its job runs. It belongs to the page, not
// to the list, which is disabled meanwhile and would grey it out.
QLabel* make_wait_panel(QWidget* page, const char* name, const char* text) {
  auto* p = new QLabel(QString::fromUtf8(text), page);
  p->setObjectName(QLatin1String(name));
  p->setAlignment(Qt::AlignCenter);
  p->setFrameShape(QFrame::Panel);
  p->setFrameShadow(QFrame::Raised);
  p->setAutoFillBackground(true);
  p->setMargin(12);
  // adjustSize fixes the label's size now, because the label sits in no layout and
  // CentreWaitPanels places it by that size.
  p->adjustSize();
  p->hide();
  return p;
}

// "Tamaño" of the file list.
constexpr int kSizeColumn = 1;

// Warnings shared by several commands below.
const char* const kNoDefinitions = "No existen definiciones de copia de seguridad.";
const char* const kNoCopies = "No existen copias de seguridad para la definición seleccionada.";
const char* const kNoDestination = "Por favor, especifique el directorio destino de los ficheros restaurados.";

// Takes the length from the string, so text with embedded zero bytes is not cut short.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Rows whose caption starts with a dash are separators: SelectedRecord refuses them and
// fit_history_columns skips them.
bool is_separator(const ListRow& row) { return !row.caption.empty() && row.caption[0] == '-'; }

// right_column: a column read right-aligned (the sizes), -1 for none.
void fill_list(QTreeWidget* list, const ListViewModel& model, int right_column = -1) {
  // The list's own signals are held back while it is emptied and refilled, so listeners see no
  // half-built state.
  const QSignalBlocker quiet(list);
  list->clear();
  QList<QTreeWidgetItem*> rows;
  for (const ListRow& r : model.rows) {
    auto* item = new QTreeWidgetItem(QStringList(qs(r.caption)));
    // Sub-texts fill columns 1 onwards: sub[0] goes to column 1, sub[1] to column 2.
    for (size_t i = 0; i < r.sub.size(); ++i) item->setText(static_cast<int>(i) + 1, qs(r.sub[i]));
    if (right_column >= 0) item->setTextAlignment(right_column, Qt::AlignRight | Qt::AlignVCenter);
    if (r.image >= 0) set_picture(item, r.image);
    rows.append(item);
  }
  // All rows are added in one call and selected only afterwards, because an item can be selected
  // only once it is in a list.
  list->addTopLevelItems(rows);
  // Item i was built from model row i, so the indices pair up one to one.
  for (int i = 0; i < rows.size(); ++i) rows[i]->setSelected(model.rows[static_cast<size_t>(i)].selected);
}

// Each column as wide as its title and the copies' texts, so that the stamps are
// read whole; the separators' dashes are cut to that width.
void fit_history_columns(QTreeWidget* list) {
  // Padding per cell: twice the style's focus margin plus one, plus 6; with a margin of 2 this is
  // 2*(2+1)+6 = 12 pixels.
  const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) + 6;
  for (int c = 0; c < list->columnCount(); ++c) {
    int width = list->header()->sectionSizeHint(c);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = list->topLevelItem(i);
      if (row->text(0).startsWith(QLatin1Char('-'))) continue;
      // Example: a header hint of 80 and a widest text of 120 with 12 of padding give a column 132
      // wide.
      width = std::max(width, list->fontMetrics().horizontalAdvance(row->text(c)) + margins);
    }
    list->setColumnWidth(c, width);
  }
}

void take_selection(QTreeWidget* list, ListViewModel& model) {
  for (size_t i = 0; i < model.rows.size(); ++i) {
    const QTreeWidgetItem* row = list->topLevelItem(static_cast<int>(i));
    // Model rows the widget lacks (row is null) count as unselected, so no stale selection
    // survives past the list's end.
    model.rows[i].selected = row && row->isSelected();
  }
}

QTreeWidgetItem* make_item(const RestoreNode& node) {
  auto* item = new QTreeWidgetItem(QStringList(qs(node.Text)));
  // The node's address is kept as an integer in the item and NodeOf turns it back; the node lives
  // in the tree model, which can be cleared while the item still exists.
  item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
  set_picture(item, node.Image, node.SelectedImage);
  // Children are added in the model's order, which apply_state relies on to pair item child i with
  // node child i.
  for (const auto& child : node.Children) item->addChild(make_item(*child));
  return item;
}

void apply_state(QTreeWidgetItem* item, const RestoreNode& node, const RestoreNode* selected) {
  item->setExpanded(node.Expanded);
  // Only the model's selected node is selected; the caller blocks signals and sets rendering_, so
  // this does not write back into the model.
  if (&node == selected) item->setSelected(true);
  for (int i = 0; i < item->childCount(); ++i)
    apply_state(item->child(i), *node.Children[static_cast<size_t>(i)], selected);
}

// The node whose file versions include this item, or null when the tree no longer
// holds it.
RestoreNode* folder_of(RestoreNode& node, const RestoreItem* item) {
  // Depth-first, comparing addresses only; the first node whose versions hold the item is
  // returned.
  if (node.Data)
    for (const auto& v : node.Data->Versions)
      if (v.get() == item) return &node;
  for (const auto& c : node.Children)
    if (RestoreNode* found = folder_of(*c, item)) return found;
  return nullptr;
}

RestoreNode* folder_of(RestoreTree& tree, const RestoreItem* item) {
  for (const auto& r : tree.Roots)
    if (RestoreNode* found = folder_of(*r, item)) return found;
  return nullptr;
}

RestoreFileChoice choice_of(const RestoreItem& item) {
  // The job gets its own copy of the version's fields rather than the RestoreItem's address.
  return {item.Path, item.VersionId, item.BackupStamp, item.Size, item.Attributes, item.Time};
}

}  // namespace

RestorePage::RestorePage(QTabWidget* pages) : pages_(pages) {
  BuildPage();
  // Their sizes place the wait panels and the file list's columns.
  for (QTreeWidget* list : {HistorV, ResDir, ResFiles}) list->installEventFilter(this);
  // The model keeps the children in the list's order; the view shows them so.
  ResDir->setSortingEnabled(false);
  // Mouse events reach the history's viewport, not the list itself, so the click filter sits
  // there.
  HistorV->viewport()->installEventFilter(this);
  // A single click selects the node in the model and lists or fetches it, as opening it does.
  connect(ResDir, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    RestoreNode* node = NodeOf(item);
    g().views.ResDir.Selected = node;
    ExpandNode(node);
  });
  // Opening a node by its arrow, the keyboard or a double click selects it and
  // lists it as a click does. The listing redraws the tree, so it runs once Qt has
  // finished with the item that was opened.
  auto expanded = [this](QTreeWidgetItem* item, bool open) {
    // While RenderBrowser rebuilds the tree, apply_state's setExpanded calls must not be taken as
    // the user opening nodes.
    if (rendering_) return;
    RestoreNode* node = NodeOf(item);
    // The item may name a node the model has since dropped; Holds checks before it is
    // dereferenced.
    if (!node || !g().views.ResDir.Holds(node)) return;
    node->Expanded = open;
    g().views.ResDir.Selected = node;
    ResDir->setCurrentItem(item);
    if (open) QMetaObject::invokeMethod(this, [this, node] { ExpandNode(node); }, Qt::QueuedConnection);
  };
  connect(ResDir, &QTreeWidget::itemExpanded, this, [expanded](QTreeWidgetItem* i) { expanded(i, true); });
  connect(ResDir, &QTreeWidget::itemCollapsed, this, [expanded](QTreeWidgetItem* i) { expanded(i, false); });
  // Keyboard moves and clicks both update the model's selected node; an empty selection clears it.
  connect(ResDir, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (rendering_) return;
    const QList<QTreeWidgetItem*> sel = ResDir->selectedItems();
    g().views.ResDir.Selected = sel.isEmpty() ? nullptr : NodeOf(sel.first());
  });
  connect(BitBtn5, &QPushButton::clicked, this, [this] { RestoreCopy(); });
  connect(BitBtn8, &QPushButton::clicked, this, [this] { RestoreDirectory(); });
  connect(BitBtn9, &QPushButton::clicked, this, [this] { RestoreFiles(); });
  connect(BitBtn10, &QPushButton::clicked, this, [this] { DeleteCopy(); });
}

// Grid rows: 0 titles, 1 history and destination tree, 2 their buttons, 3 a bevel across both
// columns, 4 the browser title, 5 the browser's tree and file list, 6 their buttons. LayOut
// changes the stretch of rows 1 and 5.
void RestorePage::BuildPage() {
  TabSheet2 = add_page(pages_, "TabSheet2", QStringLiteral("Restauración"));
  auto* grid = new QGridLayout(TabSheet2);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->setHorizontalSpacing(7);
  Label6 = make_header_label(TabSheet2, "Label6", QStringLiteral("HISTORICO DE COPIAS DE SEGURIDAD"));
  HistorV = make_list(TabSheet2, "HistorV",
                      {QStringLiteral("Fecha Inicio"), QStringLiteral("Fecha Fin"), QStringLiteral("Idenficador"),
                       QStringLiteral("Tipo"), QStringLiteral("Estado")},
                      false);
  BitBtn5 = make_button(TabSheet2, "BitBtn5", "Restaurar Copia", QStyle::SP_DialogOpenButton);
  CheckBoxNod32_4 = make_nod32_box(TabSheet2, "CheckBoxNod32_4");
  BitBtn10 = make_button(TabSheet2, "BitBtn10", "Borrar Copia", QStyle::SP_TrashIcon);
  Label12 = make_header_label(TabSheet2, "Label12", QStringLiteral("DIRECTORIO DESTINO:"));
  DstDir = make_tree(TabSheet2, "DstDir");
  DstDirLabel = new QLabel(QStringLiteral("<< DIRECTORIO DESTINO NO DEFINIDO >>>"), TabSheet2);
  DstDirLabel->setObjectName(QStringLiteral("DstDirLabel"));
  Label7 = make_header_label(TabSheet2, "Label7", QStringLiteral("NAVEGADOR DE RESTAURACIÓN"));
  ResDir = make_tree(TabSheet2, "ResDir");
  ResFiles = make_list(TabSheet2, "ResFiles",
                       {QStringLiteral("Nombre"), QStringLiteral("Tamaño"), QStringLiteral("Fecha de copia")}, true);
  // The size column's header is right-aligned to match the cells fill_list aligns.
  ResFiles->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  BitBtn8 = make_button(TabSheet2, "BitBtn8", "Restaurar Directorio", QStyle::SP_DirOpenIcon);
  CheckBoxNod32_2 = make_nod32_box(TabSheet2, "CheckBoxNod32_2");
  BitBtn9 = make_button(TabSheet2, "BitBtn9", "Restaurar Ficheros", QStyle::SP_FileIcon);
  CheckBoxNod32_3 = make_nod32_box(TabSheet2, "CheckBoxNod32_3");
  // The panels are created hidden and stay outside the grid, floating over the lists.
  Panel1 = make_wait_panel(TabSheet2, "Panel1", "Borrando. Por favor, espere ...");
  Panel2 = make_wait_panel(TabSheet2, "Panel2", "Obteniendo datos del servidor ...");

  auto* history_buttons = new QHBoxLayout;
  history_buttons->addWidget(BitBtn5);
  history_buttons->addWidget(CheckBoxNod32_4);
  history_buttons->addStretch(1);
  history_buttons->addWidget(BitBtn10);
  auto* destination = new QHBoxLayout;
  destination->addSpacing(8);
  destination->addWidget(DstDirLabel, 1);
  auto* dir_buttons = new QHBoxLayout;
  dir_buttons->addWidget(BitBtn8);
  dir_buttons->addWidget(CheckBoxNod32_2);
  dir_buttons->addStretch(1);
  auto* file_buttons = new QHBoxLayout;
  file_buttons->addWidget(BitBtn9);
  file_buttons->addWidget(CheckBoxNod32_3);
  file_buttons->addStretch(1);

  grid->addWidget(Label6, 0, 0);
  grid->addWidget(Label12, 0, 1);
  grid->addWidget(HistorV, 1, 0);
  grid->addWidget(DstDir, 1, 1);
  grid->addLayout(history_buttons, 2, 0);
  grid->addLayout(destination, 2, 1);
  grid->addWidget(make_bevel(TabSheet2, "Bevel8"), 3, 0, 1, 2);
  grid->addWidget(Label7, 4, 0, 1, 2);
  grid->addWidget(ResDir, 5, 0);
  grid->addWidget(ResFiles, 5, 1);
  grid->addLayout(dir_buttons, 6, 0);
  grid->addLayout(file_buttons, 6, 1);
  // Spare width is shared 4:5 between the left column (history, tree) and the right one
  // (destination, files).
  grid->setColumnStretch(0, 4);
  grid->setColumnStretch(1, 5);
}

void RestorePage::Show() { pages_->setCurrentWidget(TabSheet2); }

// Tall, the history and the destination tree beside it take the spare height and
// the browser keeps a fixed one; short, the other way round.
void RestorePage::LayOut(QSize area) {
  // Example: an area 500 pixels high is tall, so history and destination stretch and the browser's
  // views stay 233 high; at 400 the history lists keep kShortList and row 5 takes the spare
  // height.
  const bool tall = area.height() > kPageTall;
  for (QWidget* list : {HistorV, DstDir}) tall ? free_height(list) : fix_height(list, kShortList);
  for (QWidget* view : {ResDir, ResFiles}) tall ? fix_height(view, kBrowserHeight) : free_height(view);
  set_row_stretch(TabSheet2, 1, tall ? 1 : 0);
  set_row_stretch(TabSheet2, 5, tall ? 0 : 1);
  // The lists may have moved, so the panels are centred over them again.
  CentreWaitPanels();
}

void RestorePage::LayOutFileColumns() {
  // Example: with a focus margin of 2, margins is 8; a stamp advance of 122 makes stamp 130, and
  // with chrome 20 the size column is 235-130-20 = 85 while the name takes the list width less
  // 235. Column 2 is not sized here.
  constexpr int kBesideName = 235;
  const int margins = 2 * (ResFiles->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ResFiles) + 1) + 2;
  const int stamp = ResFiles->fontMetrics().horizontalAdvance(QStringLiteral("0000/00/00 00:00:00")) + margins;
  const int chrome = 2 * ResFiles->frameWidth() + ResFiles->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  ResFiles->setColumnWidth(0, std::max(ResFiles->width() - kBesideName, 0));
  ResFiles->setColumnWidth(1, std::max(kBesideName - stamp - chrome, 0));
}

void RestorePage::CentreWaitPanels() {
  const std::pair<QLabel*, QWidget*> panels[] = {{Panel1, HistorV}, {Panel2, ResDir}};
  for (const auto& [panel, list] : panels) {
    // Panel and list are both children of the page, so the list's geometry is already in the
    // panel's coordinates.
    const QRect over = list->geometry();
    // Example: a list at (4,30) sized 300x200 and a 180x50 panel place the panel at (64,105).
    panel->move(over.x() + (over.width() - panel->width()) / 2, over.y() + (over.height() - panel->height()) / 2);
  }
}

void RestorePage::ShowNod32(bool on) {
  for (QCheckBox* box : {CheckBoxNod32_2, CheckBoxNod32_3, CheckBoxNod32_4}) box->setVisible(on);
}

void RestorePage::HideWaitPanels() {
  Panel1->hide();
  Panel2->hide();
}

bool RestorePage::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // The selection has moved with the press; the release is the click.
  if (watched == HistorV->viewport() && type == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    HistoryClick();
  // A move matters as well as a resize, since the panel is placed by the list's position in the
  // page.
  if ((type == QEvent::Resize || type == QEvent::Move) && (watched == HistorV || watched == ResDir))
    CentreWaitPanels();
  if (type == QEvent::Resize && watched == ResFiles) LayOutFileColumns();
  // Events are only watched, never consumed: the base filter's result lets each one go on to its
  // target.
  return QObject::eventFilter(watched, event);
}

// Other views are not drawn by this page.
void RestorePage::Render(View view) {
  if (view == View::History) RenderHistory();
  if (view == View::RestoreBrowser) RenderBrowser();
}

void RestorePage::RenderHistory() {
  fill_list(HistorV, g().views.HistorV);
  fit_history_columns(HistorV);
}

void RestorePage::RenderBrowser() {
  RestoreTree& tree = g().views.ResDir;
  // The expansion and selection handlers return early while this is set.
  rendering_ = true;
  {
    const QSignalBlocker quiet(ResDir);
    ResDir->clear();
    for (const auto& root : tree.Roots) {
      QTreeWidgetItem* item = make_item(*root);
      // The copy's own node opens before its first listing.
      if (root->Children.empty()) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
      ResDir->addTopLevelItem(item);
      apply_state(item, *root, tree.Selected);
    }
    // Searched only after all roots are added, since the selected node may sit under any of them.
    if (QTreeWidgetItem* current = ItemOf(tree.Selected)) ResDir->setCurrentItem(current);
  }
  rendering_ = false;
  // The file list is refilled after the flag drops; none of its handlers read rendering_.
  fill_list(ResFiles, g().views.ResFiles, kSizeColumn);
}

RestoreNode* RestorePage::NodeOf(const QTreeWidgetItem* item) {
  if (!item) return nullptr;
  // An item without the role reads 0, which gives null.
  return reinterpret_cast<RestoreNode*>(item->data(0, kNodeRole).value<quintptr>());
}

QTreeWidgetItem* RestorePage::ItemOf(const RestoreNode* node) const {
  if (!node) return nullptr;
  // Walks every item depth-first, so the cost grows with the tree's size.
  for (QTreeWidgetItemIterator it(ResDir); *it; ++it)
    if (NodeOf(*it) == node) return *it;
  return nullptr;
}

void RestorePage::TakeHistorySelection() { take_selection(HistorV, g().views.HistorV); }

void RestorePage::TakeFileSelection() { take_selection(ResFiles, g().views.ResFiles); }

bool RestorePage::SelectedRecord(BackupRecord& out, bool* is_copy) {
  *is_copy = false;
  // The widget's selection is copied into the model first, so FirstSelected sees the current
  // click.
  TakeHistorySelection();
  const ListViewModel& history = g().views.HistorV;
  const int i = history.FirstSelected();
  // Example: no selection (i = -1) or a dashed separator row returns false with *is_copy still
  // false, which PickCopy turns into its select_text warning.
  if (i < 0 || is_separator(history.rows[static_cast<size_t>(i)])) return false;
  *is_copy = true;
  const TBRDef* def = g().current_bdef;
  if (!def || def->BackupsPath.empty()) return false;
  // The row's data names the record to read under the definition's backups path.
  return read_backup_record(def->BackupsPath, history.rows[static_cast<size_t>(i)].data, out).ok;
}

void RestorePage::HistoryClick() {
  MainViews& v = g().views;
  // Without definitions or history rows a click leaves the browser as it is.
  if (v.BDefL1.items.empty() || v.HistorV.rows.empty()) return;
  v.ResFiles.Clear();
  v.ResDir.Clear();
  // Forgetting the asked root lets the new copy's top level be fetched, even if the new root
  // reuses the old address.
  asked_root_ = nullptr;
  bool is_copy = false;
  BackupRecord record;
  // A copy whose record cannot be read could not be listed: the browser stays empty.
  if (SelectedRecord(record, &is_copy)) {
    browsed_ = record;
    const ListRow& row = v.HistorV.rows[static_cast<size_t>(v.HistorV.FirstSelected())];
    // Example: caption A, sub[0] B and sub[2] 7 give "Copia 7: [A - B]".
    const std::string text = "Copia " + row.sub.at(2) + ": [" + row.caption + " - " + row.sub.at(0) + "]";
    v.ResDir.AddRoot(text, IMAGE_COPY);
  }
  // Redrawn in either case, so a failed read leaves the browser empty.
  RenderBrowser();
}

bool RestorePage::StartBrowse(RestoreNode* tree_root, RestoreNode* list_node) {
  RestoreJob job;
  job.Mode = RESTORE_BROWSE_NODE;
  job.Record = browsed_;
  job.TreeRoot = tree_root;
  job.ListNode = list_node;
  // Listing the root itself needs no prefix; any other node's prefix locates its folder within the
  // copy.
  job.Prefix = list_node == tree_root ? std::string() : restore_node_prefix(*list_node);
  // The panel is shown before the job starts and stays until HideWaitPanels is called.
  Panel2->show();
  Panel2->raise();
  return job_starter().StartRestore(std::move(job));
}

void RestorePage::ExpandNode(RestoreNode* node) {
  MainViews& v = g().views;
  if (!node || !v.ResDir.Holds(node)) return;
  // The copy's top level is asked for once, as a folder is: a click followed by
  // the opening of a double click fetches it once.
  if (!node->Parent && node->Children.empty() && node != asked_root_) {
    v.ResFiles.Clear();
    RenderBrowser();
    // asked_root_ is set only when the job started, so a failed start can be retried by the next
    // click.
    if (StartBrowse(node, node)) asked_root_ = node;
    return;
  }
  if (node->Data && !node->Data->Loaded) {
    // Old children are dropped so the fetch fills the node afresh.
    node->Children.clear();
    v.ResDir.Selected = node;
    v.ResFiles.Clear();
    // Marked loaded before the job starts, so a second expansion while it runs lists the node
    // instead of fetching it again.
    node->Data->Loaded = 1;
    RenderBrowser();
    RestoreNode* root = node;
    while (root->Parent) root = root->Parent;
    StartBrowse(root, node);
    return;
  }
  v.ResFiles.Clear();
  // A node without Data lists no files.
  if (node->Data)
    for (const auto& version : node->Data->Versions) add_restore_file_row(v.ResFiles, *version, false);
  fill_list(ResFiles, v.ResFiles, kSizeColumn);
}

bool RestorePage::PickCopy(const char* select_text, BackupRecord& record, bool* read) {
  const MainViews& v = g().views;
  // The checks run in this order and the first failure shows its warning; a true result still
  // leaves *read for the caller to check.
  if (v.BDefL1.items.empty()) {
    WARNING_BOX("%s", kNoDefinitions);
    return false;
  }
  if (v.HistorV.rows.empty()) {
    WARNING_BOX("%s", kNoCopies);
    return false;
  }
  bool is_copy = false;
  *read = SelectedRecord(record, &is_copy);
  if (!is_copy) {
    WARNING_BOX("%s", select_text);
    return false;
  }
  return true;
}

bool RestorePage::RestoreCopy() {
  BackupRecord record;
  bool read = false;
  if (!PickCopy("Por favor, seleccione la copia de seguridad que desea restaurar.", record, &read)) return false;
  // The destination is checked before the read result, so its warning comes first.
  if (g().restore_destination.empty()) {
    WARNING_BOX("%s", kNoDestination);
    return false;
  }
  if (!read) {
    WARNING_BOX("Error, no se pudo acceder a la información de la copia.");
    return false;
  }
  RestoreJob job;
  job.Mode = RESTORE_BACKUP;
  job.Record = record;
  job.Destination = g().restore_destination;
  job.Scan = CheckBoxNod32_4->isChecked();
  if (!job_starter().StartRestore(std::move(job))) return false;
  // The status window opens only when the job was started.
  services().ws->ShowStatusWindow();
  return true;
}

bool RestorePage::RestoreDirectory() {
  const RestoreTree& tree = g().views.ResDir;
  // A selection the tree no longer holds counts as none.
  const RestoreNode* node = tree.Holds(tree.Selected) ? tree.Selected : nullptr;
  // The copy's root (no parent) is refused: only a folder below it can be restored this way.
  if (!node || !node->Parent) {
    WARNING_BOX("Por favor, marque el directorio que desea restaurar.");
    return false;
  }
  if (g().restore_destination.empty()) {
    WARNING_BOX("%s", kNoDestination);
    return false;
  }
  RestoreJob job;
  job.Mode = RESTORE_DIRECTORY;
  job.Record = browsed_;
  job.Prefix = restore_node_prefix(*node);
  job.Destination = g().restore_destination;
  job.Scan = CheckBoxNod32_2->isChecked();
  if (!job_starter().StartRestore(std::move(job))) return false;
  services().ws->ShowStatusWindow();
  return true;
}

bool RestorePage::RestoreFiles() {
  MainViews& v = g().views;
  TakeFileSelection();
  RestoreJob job;
  RestoreNode* folder = nullptr;
  for (size_t i : v.ResFiles.Selected()) {
    // Each file row's data is read back as the address of its RestoreItem.
    const auto* item = reinterpret_cast<const RestoreItem*>(static_cast<intptr_t>(v.ResFiles.rows[i].data));
    // Only versions the tree still holds; the prefix is that of their folder, the
    // one whose rows are shown, wherever the tree's selection has gone since.
    RestoreNode* at = folder_of(v.ResDir, item);
    if (!at) continue;
    // The last matching folder found sets the job's prefix.
    folder = at;
    job.Files.push_back(choice_of(*item));
  }
  if (job.Files.empty()) {
    WARNING_BOX("Por favor, marque los ficheros que desea restaurar.");
    return false;
  }
  if (g().restore_destination.empty()) {
    WARNING_BOX("%s", kNoDestination);
    return false;
  }
  job.Mode = RESTORE_FILES;
  job.Record = browsed_;
  job.Prefix = restore_node_prefix(*folder);
  job.Destination = g().restore_destination;
  job.Scan = CheckBoxNod32_3->isChecked();
  if (!job_starter().StartRestore(std::move(job))) return false;
  services().ws->ShowStatusWindow();
  return true;
}

bool RestorePage::DeleteCopy() {
  BackupRecord record;
  bool read = false;
  if (!PickCopy("Por favor, seleccione la copia de seguridad que desea eliminar.", record, &read)) return false;
  if (!read) {
    WARNING_BOX("Error, no se pudo acceder a la información de la copia.");
    return false;
  }
  // Records of Type 2 stop here with a warning, before any confirmation is asked.
  if (record.Type == 2) {
    WARNING_BOX("Sólo se permite el borrado de copias completas.");
    return false;
  }
  if (!services().ws->Confirm("Brisko Copia Remota",
                       "¡¡¡ ATENCION !!!\r\n\r\nSe va a proceder al borrado permanende de la copia de seguridad "
                       "seleccionada\r\njunto con sus respectivas copias incrementales.\r\n\r\nEl proceso de borrado "
                       "puede tardar varios minutos dependiendo de la cantidad\r\nde ficheros albergados en el "
                       "servidor.\r\nPor favor, espere hasta el proceso finalice.\r\n\r\n¿ Desea continuar ?"))
    return false;
  DeleteJob job;
  job.Mode = DELETE_BACKUP;
  job.HasRecord = true;
  job.Record = record;
  // Panel1 covers the history while the deletion runs.
  Panel1->show();
  Panel1->raise();
  return job_starter().StartDeletion(std::move(job));
}

}  // namespace brisko
