/*
 * Builds the main window: five tab pages, a status page holding two log controls, and four
 * status-bar panels. Both log controls are made up front, and log_ writes to the rich one until
 * ChooseLogControl deletes one of them and attaches log_ to the other. The panels are reached
 * through StatusPanel values, and values outside 0 to 3 are ignored. LayOut and ApplyNod32 do
 * nothing because Qt's layouts and the pages themselves cover that work.
 */
#include "ui/unit1.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace brisko {

namespace {

// The page is parented to the tab widget, and tabs appear in call order, so TabSheet4 is the
// second tab.
QWidget* add_page(QTabWidget* pages, const char* name, const QString& caption) {
  auto* page = new QWidget(pages);
  page->setObjectName(QLatin1String(name));
  pages->addTab(page, caption);
  return page;
}

// A template so the same setup serves both QTextEdit and QPlainTextEdit.
template <typename Control>
void prepare_log_control(Control* c) {
  c->setReadOnly(true);
  c->setFont(QFont(QStringLiteral("Monospace")));
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Brisko Copia Remota"));
  setMinimumSize(640, 480);
  resize(1032, 746);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  TabSheet1 = add_page(PageControl1, "TabSheet1", QStringLiteral("Definición"));
  TabSheet4 = add_page(PageControl1, "TabSheet4", QStringLiteral("Planificador"));
  TabSheet2 = add_page(PageControl1, "TabSheet2", QStringLiteral("Restauración"));
  TabSheet3 = add_page(PageControl1, "TabSheet3", QStringLiteral("Registros"));
  TabSheet5 = add_page(PageControl1, "TabSheet5", QStringLiteral("Soporte"));
  setCentralWidget(PageControl1);

  // Both status windows exist until start-up keeps one of them.
  auto* logs = new QVBoxLayout(TabSheet3);
  LogWin = new QTextEdit(TabSheet3);
  LogWin->setObjectName(QStringLiteral("LogWin"));
  prepare_log_control(LogWin);
  LogWinMEMO = new QPlainTextEdit(TabSheet3);
  LogWinMEMO->setObjectName(QStringLiteral("LogWinMEMO"));
  prepare_log_control(LogWinMEMO);
  // Only the rich control is visible, and log_ is attached to it, until start-up chooses.
  LogWinMEMO->hide();
  logs->addWidget(LogWin);
  logs->addWidget(LogWinMEMO);
  log_.Attach(LogWin);

  const QString initial[4] = {QStringLiteral("Cuota: ???? ?? | Disponible: ???? ??"), QString(),
                              QStringLiteral("Enviados: 0 Bytes"), QStringLiteral("Recibidos: 0 Bytes")};
  for (int i = 0; i < 4; ++i) {
    panels_[i] = new QLabel(initial[i], this);
    // Only the countdown panel gets stretch 1, so it takes the leftover width of the status bar.
    statusBar()->addPermanentWidget(panels_[i], i == PANEL_COUNTDOWN ? 1 : 0);
  }
}

void TForm1::SetPanel(StatusPanel panel, const QString& text) {
  // An out-of-range panel is ignored here, and Panel returns an empty string for one.
  if (panel < 0 || panel > 3) return;
  panels_[panel]->setText(text);
}

QString TForm1::Panel(StatusPanel panel) const {
  if (panel < 0 || panel > 3) return {};
  return panels_[panel]->text();
}

void TForm1::ShowStatusPage() {
  PageControl1->setCurrentWidget(TabSheet3);
  // The control is null-checked because log_ may not be attached to one.
  if (QWidget* c = log_.Control()) c->show();
}

// The maximized flag is ORed in, so any other window-state flags already set stay set.
void TForm1::Maximize() { setWindowState(windowState() | Qt::WindowMaximized); }

// Qt's layouts place the controls whenever the window's size changes.
void TForm1::LayOut() {}

// The antivirus controls come with the definition and restore pages.
void TForm1::ApplyNod32(int nod32_scan) { (void)nod32_scan; }

void TForm1::ShowDefinitionPage() { PageControl1->setCurrentWidget(TabSheet1); }

void TForm1::ChooseLogControl(bool rich) {
  // Once a control has been deleted, a later call asking for it matches neither branch and only
  // clears the log.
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
  // The log is cleared in every case, including when no control was switched.
  log_.Clear();
}

void TForm1::HideMainWindow() { hide(); }

}  // namespace brisko
