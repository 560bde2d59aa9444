/*
 * Builds the "Registros" tab. The left side holds a fixed-width history tree. The right side holds
 * three stacked, read-only monospace views, and only the rich status window (LogWin) starts shown.
 * The constructor builds the controls before the history, because the history takes the tree, the
 * heading and the day viewer. The history asks StatusControl for the status window at each use.
 * The status log is attached to LogWin until ChooseControl deletes one of the two status windows
 * and reattaches the log to the one that remains.
 */
#include "ui/log_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/globals.h"
#include "ui/log_history.h"
#include "ui/page_controls.h"
#include "ui/window_style.h"

namespace brisko {

LogPage::LogPage(QTabWidget* pages) : pages_(pages) {
  BuildPage();
  // Made after BuildPage, because HistorReg, Label8 and RegWin must already exist. The lambda
  // captures this, so the history always sees whichever status window ChooseControl has left.
  history_ = std::make_unique<LogHistory>(HistorReg, Label8, RegWin, [this] { return StatusControl(); },
                                          [] { return QString::fromStdString(program_path("logs")); });
  history_->Rebuild();
}

LogPage::~LogPage() = default;

void LogPage::BuildPage() {
  TabSheet3 = add_page(pages_, "TabSheet3", QStringLiteral("Registros"));
  auto* row = new QHBoxLayout(TabSheet3);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(7);
  auto* left = new QVBoxLayout;
  Label9 = make_header_label(TabSheet3, "Label9", QStringLiteral("HISTORICO DE REGISTROS"));
  HistorReg = make_tree(TabSheet3, "HistorReg");
  HistorReg->setFixedWidth(200);
  Label9->setFixedWidth(200);
  left->addWidget(Label9);
  left->addWidget(HistorReg, 1);

  auto* right = new QVBoxLayout;
  Label8 = make_header_label(TabSheet3, "Label8", QStringLiteral("VENTANA DE ESTADO"));
  LogWin = new QTextEdit(TabSheet3);
  LogWin->setObjectName(QStringLiteral("LogWin"));
  LogWinMEMO = new QPlainTextEdit(TabSheet3);
  LogWinMEMO->setObjectName(QStringLiteral("LogWinMEMO"));
  RegWin = new QPlainTextEdit(TabSheet3);
  RegWin->setObjectName(QStringLiteral("RegWin"));
  for (QAbstractScrollArea* c : std::initializer_list<QAbstractScrollArea*>{LogWin, LogWinMEMO, RegWin}) {
    c->setFont(QFont(QStringLiteral("Monospace")));
  }
  LogWin->setReadOnly(true);
  LogWinMEMO->setReadOnly(true);
  RegWin->setReadOnly(true);
  LogWinMEMO->hide();
  RegWin->hide();
  right->addWidget(Label8);
  right->addWidget(LogWin, 1);
  right->addWidget(LogWinMEMO, 1);
  right->addWidget(RegWin, 1);
  row->addLayout(left);
  row->addLayout(right, 1);
  log_.Attach(LogWin);
}

QWidget* LogPage::StatusControl() const {
  // LogWin is null only after ChooseControl(false) has deleted it; before any choice the rich
  // window is the one reported.
  if (LogWin) return LogWin;
  return LogWinMEMO;
}

void LogPage::ShowStatusWindow() {
  pages_->setCurrentWidget(TabSheet3);
  if (HistorReg->topLevelItemCount() > 0) HistorReg->setCurrentItem(HistorReg->topLevelItem(0));
  history_->ShowStatusWindow();
}

void LogPage::ChooseControl(bool rich) {
  // A choice whose control is already gone matches neither branch. For example,
  // ChooseControl(true) after LogWin was deleted changes no control and only clears the log.
  if (rich && LogWin) {
    if (LogWinMEMO) {
      LogWinMEMO->setEnabled(false);
      delete LogWinMEMO;
      LogWinMEMO = nullptr;
    }
    LogWin->show();
    log_.Attach(LogWin);
  } else if (!rich && LogWinMEMO) {
    if (LogWin) {
      LogWin->setEnabled(false);
      delete LogWin;
      LogWin = nullptr;
    }
    LogWinMEMO->show();
    log_.Attach(LogWinMEMO);
  }
  // Runs whichever branch was taken, including none.
  log_.Clear();
}

}  // namespace brisko
