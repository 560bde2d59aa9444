#pragma once
// The log history tree of the "Registros" page: the live status window and, under
// a second root, the years, months and days that have a day log. Each level is
// read from the "logs" folder only when its parent is expanded, and afresh at
// each expansion; a day shows its whole file in the day-log viewer.
#include <QObject>
#include <QString>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace brisko {

class LogHistory : public QObject {
  Q_OBJECT

 public:
  // logs_folder: the folder of the day logs (asked at each use: start-up settles
  // the program folder after the window exists); status_control: the live status
  // window in use (it may change once, at start-up).
  LogHistory(QTreeWidget* tree, QLabel* heading, QPlainTextEdit* viewer, std::function<QWidget*()> status_control,
             std::function<QString()> logs_folder);

  // Empties the tree and adds the two roots.
  void Rebuild();
  // The live status window in front.
  void ShowStatusWindow();
  // One day's file in the viewer, under its heading.
  void ShowDay(const QString& year, const QString& month, const QString& day);
  // What a left click on a node does.
  void Activate(QTreeWidgetItem* node);

  static const char* const kStatusRoot;   // "Ventana de Estado"
  static const char* const kHistoryRoot;  // "Histórico de registros"

 private:
  void Expand(QTreeWidgetItem* node);
  void Collapse(QTreeWidgetItem* node);
  // Gives the node its expand button when its folder holds what its level lists.
  void SetChildren(QTreeWidgetItem* node);
  QString FolderOf(QTreeWidgetItem* node) const;

  QTreeWidget* tree_;
  QLabel* heading_;
  QPlainTextEdit* viewer_;
  std::function<QWidget*()> status_control_;
  std::function<QString()> logs_;
};

// The level of a node: 0 for a root, 1 a year, 2 a month, 3 a day.
int history_node_level(const QTreeWidgetItem* node);

}  // namespace brisko
