#pragma once
// The "Registros" page: the log history tree on the left; the live status window,
// or one day's log, on the right. Both kinds of status window exist until start-up
// keeps one of them; the status log writes into the one kept.
#include <memory>

#include "ui/status_log.h"

class QLabel;
class QPlainTextEdit;
class QTabWidget;
class QTextEdit;
class QTreeWidget;
class QWidget;

namespace brisko {

class LogHistory;

class LogPage {
 public:
  // Adds the page to the tab area.
  explicit LogPage(QTabWidget* pages);
  ~LogPage();

  StatusLog& Log() { return log_; }
  LogHistory& History() { return *history_; }

  // Brings the page to the front with the status window's node selected and the
  // day-log viewer hidden.
  void ShowStatusWindow();
  // Keeps the rich (LogWin) or the plain (LogWinMEMO) status window and frees the
  // other; the status log starts empty in the one kept.
  void ChooseControl(bool rich);

  // ---- controls ----
  QWidget* TabSheet3 = nullptr;
  QLabel* Label9 = nullptr;  // "HISTORICO DE REGISTROS"
  QTreeWidget* HistorReg = nullptr;
  QLabel* Label8 = nullptr;  // "VENTANA DE ESTADO" or the day shown
  QTextEdit* LogWin = nullptr;
  QPlainTextEdit* LogWinMEMO = nullptr;
  QPlainTextEdit* RegWin = nullptr;

 private:
  void BuildPage();
  // The status window control in use (LogWin or LogWinMEMO).
  QWidget* StatusControl() const;

  QTabWidget* pages_;
  StatusLog log_;
  std::unique_ptr<LogHistory> history_;
};

}  // namespace brisko
