// The configuration window's "Filtros" tab: the user filters (named extension
// lists) of the definitions object's table, each found by its name.
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdio>

#include "core/bdef.h"
#include "core/filters.h"
#include "core/globals.h"
#include "core/input_checks.h"
#include "core/log.h"
#include "ui/configuration_window.h"
#include "ui/window_style.h"

namespace brisko {

namespace {

// Cap on the rows of ExtList, checked before each extension is added.
constexpr int kMaxExtensions = 128;

QIcon extension_picture() { return standard_picture(QStyle::SP_FileIcon); }

QPushButton* make_button(QWidget* parent, const char* name, const char* text, QStyle::StandardPixmap picture) {
  auto* b = new QPushButton(standard_picture(picture), QString::fromUtf8(text), parent);
  b->setObjectName(QLatin1String(name));
  b->setAutoDefault(false);
  return b;
}

// The whole text is one token of the lexer.
bool whole_token(const std::string& text, const char* (*lex)(const char*, int, const char*, int)) {
  // The lexer is given the text plus its terminator and may stop only at '\0'; true only when the
  // returned pointer is that terminator, i.e. every character was accepted. For "ZIP" it gets 4
  // bytes and must return text+3; a null return never matches.
  static const char end[] = {'\0'};
  const char* stop = lex(text.c_str(), static_cast<int>(text.size()) + 1, end, 1);
  return stop == text.c_str() + text.size();
}

// The extensions of a list " a b c ", in list order.
std::vector<std::string> split_extensions(const std::optional<std::string>& list) {
  // For " doc  txt " the result is doc, txt: the blank > pos test drops the empty pieces that
  // repeated or outer blanks leave. An absent list gives no extensions.
  std::vector<std::string> out;
  if (!list) return out;
  size_t pos = 0;
  while (pos < list->size()) {
    size_t blank = list->find(' ', pos);
    if (blank == std::string::npos) blank = list->size();
    if (blank > pos) out.push_back(list->substr(pos, blank - pos));
    pos = blank + 1;
  }
  return out;
}

// Typed text shown in one case: the edit keeps its cursor.
void keep_case(QLineEdit* edit, bool upper) {
  // textEdited fires only for the user's typing, not for setText, so the rewrite here does not
  // call itself again; setText puts the cursor at the end, hence the saved position.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, upper](const QString& text) {
    const QString shown = upper ? text.toUpper() : text.toLower();
    if (shown == text) return;
    const int at = edit->cursorPosition();
    edit->setText(shown);
    edit->setCursorPosition(at);
  });
}

}  // namespace

// NewFilter keeps upper case and at most 16 characters, NewExt lower case and at most 10; the list
// of extensions is shown sorted, whatever order the stored list has.
QWidget* ConfigurationWindow::BuildFiltersTab() {
  auto* tab = new QWidget(PageControl1);
  tab->setObjectName(QStringLiteral("TabSheet4"));
  auto* grid = new QGridLayout(tab);
  NewFilter = new QLineEdit(tab);
  NewFilter->setObjectName(QStringLiteral("NewFilter"));
  NewFilter->setMaxLength(16);
  keep_case(NewFilter, true);
  BitBtn7 = make_button(tab, "BitBtn7", "Nuevo Filtro", QStyle::SP_FileDialogNewFolder);
  // A drop-down list: its text is always one of the filters.
  UserFilters = new QComboBox(tab);
  UserFilters->setObjectName(QStringLiteral("UserFilters"));
  BitBtn8 = make_button(tab, "BitBtn8", "Borrar Filtro", QStyle::SP_TrashIcon);
  NewExt = new QLineEdit(tab);
  NewExt->setObjectName(QStringLiteral("NewExt"));
  NewExt->setMaxLength(10);
  keep_case(NewExt, false);
  BitBtn6 = make_button(tab, "BitBtn6", "Añadir", QStyle::SP_FileDialogNewFolder);
  ExtList = new QTreeWidget(tab);
  ExtList->setObjectName(QStringLiteral("ExtList"));
  ExtList->setHeaderLabels({QString::fromUtf8("Extensión")});
  ExtList->setRootIsDecorated(false);
  ExtList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ExtList->setSortingEnabled(true);
  ExtList->sortByColumn(0, Qt::AscendingOrder);
  BitBtn5 = make_button(tab, "BitBtn5", "Borrar", QStyle::SP_TrashIcon);
  grid->addWidget(NewFilter, 0, 0);
  grid->addWidget(BitBtn7, 0, 1);
  grid->addWidget(UserFilters, 1, 0);
  grid->addWidget(BitBtn8, 1, 1);
  grid->addWidget(NewExt, 2, 0);
  grid->addWidget(BitBtn6, 2, 1);
  grid->addWidget(ExtList, 3, 0);
  grid->addWidget(BitBtn5, 3, 1, Qt::AlignTop);
  return tab;
}

// Looks up the record by the combo's text in the current definition's table; null with no
// definition, no selected row or no record of that name.
FilterRecord* ConfigurationWindow::SelectedFilter() {
  TBRDef* def = g().current_bdef;
  if (!def || UserFilters->currentIndex() < 0) return nullptr;
  const std::string name = UserFilters->currentText().toStdString();
  for (FilterRecord& u : def->UserFilters)
    if (u.Name == name) return &u;
  return nullptr;
}

// Signals are blocked while the combo is refilled so that each clear or add does not refresh the
// list; one explicit refresh follows. With no filters the index stays -1 and the extension list is
// left empty.
void ConfigurationWindow::FillUserFilters() {
  {
    QSignalBlocker quiet(UserFilters);
    UserFilters->clear();
    if (TBRDef* def = g().current_bdef)
      for (const FilterRecord& u : def->UserFilters) UserFilters->addItem(QString::fromStdString(u.Name));
    if (UserFilters->count() > 0) UserFilters->setCurrentIndex(0);
  }
  UserFiltersChange();
}

// Rebuilds the shown extensions from the selected record's stored list.
void ConfigurationWindow::UserFiltersChange() {
  setResult(0);
  ExtList->clear();
  const FilterRecord* f = SelectedFilter();
  if (!f) return;
  for (const std::string& ext : split_extensions(f->ExtList.text())) {
    auto* item = new QTreeWidgetItem(ExtList, {QString::fromStdString(ext)});
    item->setIcon(0, extension_picture());
  }
}

// Checks run in order: empty name, invalid characters, name already used, MAX_USER_FILTERS
// reached; each failure but the empty one shows a box and adds nothing. The new record has no
// extension list until one is added.
void ConfigurationWindow::BitBtn7Click() {
  setResult(0);
  const std::string name = NewFilter->text().toUpper().toStdString();
  if (name.empty()) return;
  if (!whole_token(name, lex_upper_token)) {
    WARNING_BOX("El nombre de filtro no es válido.\r\nSólo se permiten caracteres alfanuméricos, '-' y '_'.");
    return;
  }
  TBRDef* def = g().current_bdef;
  if (!def) return;
  for (const FilterRecord& u : def->UserFilters) {
    if (u.Name != name) continue;
    WARNING_BOX("Ya existe un filtro con este nombre.\r\nPor favor, eliga otro nombre para el nuevo filtro.");
    return;
  }
  if (def->UserFilterCount() >= MAX_USER_FILTERS) {
    WARNING_BOX("Se permite un máximo de %d filtros definidos por el usuario.", MAX_USER_FILTERS);
    return;
  }
  FilterRecord u;
  u.Name = name;
  u.Type = FILTER_USER;
  def->UserFilters.push_back(std::move(u));
  NewFilter->clear();
  ExtList->clear();
  {
    // Blocked so the selection change does not refresh twice; the explicit call after the block
    // shows the new, empty filter.
    QSignalBlocker quiet(UserFilters);
    UserFilters->addItem(QString::fromStdString(name));
    UserFilters->setCurrentIndex(UserFilters->count() - 1);
  }
  UserFiltersChange();
}

// Duplicates are checked against the shown rows, which mirror the stored list.
void ConfigurationWindow::BitBtn6Click() {
  setResult(0);
  FilterRecord* f = SelectedFilter();
  if (!f) {
    WARNING_BOX("No existen filtros definidos por el usuario.");
    return;
  }
  const std::string ext = NewExt->text().toLower().toStdString();
  if (ext.empty()) return;
  if (!whole_token(ext, lex_lower_token)) {
    WARNING_BOX("La extensión no es válida.\r\nSólo se permiten caracteres alfanuméricos.");
    return;
  }
  if (!ExtList->findItems(QString::fromStdString(ext), Qt::MatchExactly).isEmpty()) {
    WARNING_BOX("La extensión '%s' ya existe.", ext.c_str());
    return;
  }
  if (ExtList->topLevelItemCount() >= kMaxExtensions) {
    WARNING_BOX("Se permite un máximo de %d extensiones por filtro.", kMaxExtensions);
    return;
  }
  // Edited in place: the definitions' filters that name this one follow.
  f->ExtList.edit(f->ExtList.value_or(" ") + ext + " ");
  auto* item = new QTreeWidgetItem(ExtList, {QString::fromStdString(ext)});
  item->setIcon(0, extension_picture());
  NewExt->clear();
}

// The remaining rows are written back in the view's sorted order: rows doc and txt give " doc txt
// ". When none remain the list becomes absent, not " ".
void ConfigurationWindow::BitBtn5Click() {
  setResult(0);
  FilterRecord* f = SelectedFilter();
  if (!f) return;
  for (QTreeWidgetItem* item : ExtList->selectedItems()) delete item;
  if (ExtList->topLevelItemCount() == 0) {
    f->ExtList.edit(std::nullopt);
    return;
  }
  std::string list = " ";
  for (int i = 0; i < ExtList->topLevelItemCount(); ++i) list += ExtList->topLevelItem(i)->text(0).toStdString() + " ";
  f->ExtList.edit(list);
}

// Names are unique (BitBtn7Click refuses duplicates), so removing the first match removes the
// filter. The table is saved, or its file removed, before the reload below reads it back.
void ConfigurationWindow::BitBtn8Click() {
  setResult(0);
  TBRDef* def = g().current_bdef;
  if (!def || !SelectedFilter()) return;
  const std::string name = UserFilters->currentText().toStdString();
  auto& table = def->UserFilters;
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->Name != name) continue;
    table.erase(it);
    break;
  }
  if (!table.empty()) {
    user_filters_save(*def);
  } else if (!g().cfg.USER_FILTERS_FILE.empty()) {
    // No filters: no file, rather than an empty one.
    std::remove(program_path(g().cfg.USER_FILTERS_FILE).c_str());
  }
  // The definition's filters take their lists from the table by name: one naming
  // the deleted filter is left with none.
  user_filters_load(*def);
  filters_load(*def);
  ExtList->clear();
  FillUserFilters();
}

}  // namespace brisko
