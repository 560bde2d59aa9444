/*
 * Drives the log tree beside the status window. It has two roots: the status window, and a history
 * whose levels mirror the logs folder as year folders, month folders, then one file per day.
 * Children are listed from disk when a node expands and dropped when it collapses, so each
 * expansion shows the folder as it stands now. A left click on the status root shows the live
 * status control. A click on a day file hides that control and loads the file into the viewer
 * under a heading naming the day.
 */
#include "ui/log_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include "ui/image_list.h"

namespace brisko {

const char* const LogHistory::kStatusRoot = "Ventana de Estado";
const char* const LogHistory::kHistoryRoot = "Histórico de registros";

namespace {

QString text_of(const char* s) { return QString::fromUtf8(s); }

// Entries of a folder other than "." and "..": folders or files, by name.
QStringList entries(const QString& folder, bool folders) {
  QDir dir(folder);
  if (!dir.exists()) return {};
  // Hidden entries are included; the list is sorted by name, and a missing folder yields nothing.
  return dir.entryList((folders ? QDir::Dirs : QDir::Files) | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

}  // namespace

// Depth counts parents only, so both roots are 0 and a null node is 0 too.
int history_node_level(const QTreeWidgetItem* node) {
  int level = 0;
  for (const QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent()) ++level;
  return level;
}

LogHistory::LogHistory(QTreeWidget* tree, QLabel* heading, QPlainTextEdit* viewer,
                       std::function<QWidget*()> status_control, std::function<QString()> logs_folder)
    : QObject(tree),
      tree_(tree),
      heading_(heading),
      viewer_(viewer),
      status_control_(std::move(status_control)),
      logs_(std::move(logs_folder)) {
  connect(tree_, &QTreeWidget::itemExpanded, this, &LogHistory::Expand);
  connect(tree_, &QTreeWidget::itemCollapsed, this, &LogHistory::Collapse);
  // A left click (clicked is the left button's signal) shows what the node holds.
  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { Activate(node); });
}

void LogHistory::Rebuild() {
  tree_->clear();
  auto* status = new QTreeWidgetItem(tree_, QStringList(text_of(kStatusRoot)));
  // The status root never expands, so it never shows an indicator.
  status->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
  set_picture(status, IMAGE_DAY_LOG);
  auto* history = new QTreeWidgetItem(tree_, QStringList(text_of(kHistoryRoot)));
  set_picture(history, IMAGE_LOG_HISTORY);
  // The history root starts collapsed, with an indicator only when the logs folder holds
  // subfolders.
  SetChildren(history);
}

QString LogHistory::FolderOf(QTreeWidgetItem* node) const {
  // The path is built from node names by depth. For example, a node named M under a year node Y
  // gives the logs folder, then /Y/M. Day files, at depth 3, have no folder.
  switch (history_node_level(node)) {
    case 0:
      return logs_();
    case 1:
      return logs_() + '/' + node->text(0);
    case 2:
      return logs_() + '/' + node->parent()->text(0) + '/' + node->text(0);
    default:
      return {};
  }
}

void LogHistory::SetChildren(QTreeWidgetItem* node) {
  const int level = history_node_level(node);
  // Only the history root and its year and month nodes can hold children.
  if (level > 2 || (level == 0 && node->text(0) != text_of(kHistoryRoot))) return;
  // Probes the folder for subfolders (depths 0–1) or files (depth 2) without making children, so
  // the indicator shows only where expanding finds something.
  const bool has = !entries(FolderOf(node), level < 2).isEmpty();
  node->setChildIndicatorPolicy(has ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
}

// Lists the node's folder afresh into its children, sorted by name (the zero-padded
// names sort by date).
void LogHistory::Expand(QTreeWidgetItem* node) {
  const int level = history_node_level(node);
  if (level > 2 || (level == 0 && node->text(0) != text_of(kHistoryRoot))) return;
  // Existing children go first, so expanding again never duplicates rows.
  qDeleteAll(node->takeChildren());
  for (const QString& name : entries(FolderOf(node), level < 2)) {
    auto* child = new QTreeWidgetItem(node, QStringList(name));
    if (level < 2) {
      set_picture(child, IMAGE_FOLDER_CLOSED, IMAGE_FOLDER_OPENED);
      SetChildren(child);
    } else {
      set_picture(child, IMAGE_DAY_LOG);
      child->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
  }
  node->sortChildren(0, Qt::AscendingOrder);
}

// The next expansion lists the folder again, so days written meanwhile appear.
void LogHistory::Collapse(QTreeWidgetItem* node) {
  // Refreshing the indicator here drops it from a folder that has emptied meanwhile.
  qDeleteAll(node->takeChildren());
  SetChildren(node);
}

void LogHistory::ShowStatusWindow() {
  heading_->setText(QStringLiteral("VENTANA DE ESTADO"));
  // status_control_ may yield null; only the heading and the viewer change then.
  if (QWidget* c = status_control_()) c->show();
  viewer_->hide();
}

void LogHistory::ShowDay(const QString& year, const QString& month, const QString& day) {
  heading_->setText(QStringLiteral("REGISTROS CORRESPONDIENTES AL DIA: %1/%2/%3").arg(year, month, day));
  if (QWidget* c = status_control_()) c->hide();
  viewer_->show();
  viewer_->clear();
  // Follows the same logs/year/month layout as FolderOf, with the day's file name last.
  const QString path = logs_() + '/' + year + '/' + month + '/' + day;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    // Never the previous day's text under this day's heading.
    viewer_->setPlainText(QStringLiteral("No se puede leer el fichero de registros '%1' (%2).")
                              .arg(path, file.errorString()));
    return;
  }
  // Whole lines, however long; the day logs end their lines with CR LF.
  QString text = QString::fromUtf8(file.readAll());
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  viewer_->setPlainText(text);
}

void LogHistory::Activate(QTreeWidgetItem* node) {
  if (!node) return;
  const int level = history_node_level(node);
  // Depth-0 nodes other than the status root do nothing on click; they only expand.
  if (level == 0 && node->text(0) == text_of(kStatusRoot)) return ShowStatusWindow();
  // Only day files respond; clicks on year and month nodes leave the view as it is.
  if (level == 3) ShowDay(node->parent()->parent()->text(0), node->parent()->text(0), node->text(0));
}

}  // namespace brisko
