#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <string_view>

namespace brisko {

namespace {

QWidget* add_page(QTabWidget* pages, const char* name, const QString& caption) {
  auto* page = new QWidget(pages);
  page->setObjectName(QLatin1String(name));
  pages->addTab(page, caption);
  return page;
}

template <typename Control>
void prepare_log_control(Control* c) {
  c->setReadOnly(true);
  c->setFont(QFont(QStringLiteral("Monospace")));
}

// The command controls in the order they are switched; ToolButton18 ("Cancelar")
// is switched only on.
constexpr const char* kCommandControls[] = {
    "BDefV",        "FiltersView",     "SrcDir",          "SrcFiles",        "BDefL1",      "CheckBoxNod32_1",
    "ToolButton1",  "Modificar1",      "Copiadeseguridad1", "Restaurar1",    "Actualizarprograma1",
    "ToolButton4",  "ToolButton5",     "ToolButton6",     "ToolButton19",    "ToolButton15", "ToolButton17",
    "ToolButton18", "ToolButton13",    "ToolButton22",    "BitBtn4",         "BitBtn11",    "BitBtn5",
    "BitBtn8",      "BitBtn9",         "BitBtn10",        "CheckBoxNod32_2", "CheckBoxNod32_3", "CheckBoxNod32_4",
    "HistorV",      "DstDir",          "ResDir",          "ResFiles",        "BitBtn12",    "Asistente1",
};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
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
  LogWinMEMO->hide();
  logs->addWidget(LogWin);
  logs->addWidget(LogWinMEMO);
  log_.Attach(LogWin);

  const QString initial[4] = {QStringLiteral("Cuota: ???? ?? | Disponible: ???? ??"), QString(),
                              QStringLiteral("Enviados: 0 Bytes"), QStringLiteral("Recibidos: 0 Bytes")};
  for (int i = 0; i < 4; ++i) {
    panels_[i] = new QLabel(initial[i], this);
    statusBar()->addPermanentWidget(panels_[i], i == PANEL_COUNTDOWN ? 1 : 0);
  }
}

void MainWindow::SetPanel(StatusPanel panel, const QString& text) {
  if (panel < 0 || panel > 3) return;
  panels_[panel]->setText(text);
}

QString MainWindow::Panel(StatusPanel panel) const {
  if (panel < 0 || panel > 3) return {};
  return panels_[panel]->text();
}

void MainWindow::ShowStatusPage() {
  PageControl1->setCurrentWidget(TabSheet3);
  if (QWidget* c = log_.Control()) c->show();
}

void MainWindow::EnableMainControls(bool enabled) {
  for (const char* name : kCommandControls) {
    if (!enabled && std::string_view(name) == "ToolButton18") continue;
    const QString n = QLatin1String(name);
    if (QWidget* w = findChild<QWidget*>(n)) w->setEnabled(enabled);
    if (QAction* a = findChild<QAction*>(n)) a->setEnabled(enabled);
  }
  if (!enabled) return;
  for (const char* name : {"Panel1", "Panel2"})
    if (QWidget* w = findChild<QWidget*>(QLatin1String(name))) w->hide();
}

bool MainWindow::TrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void MainWindow::ShowTrayIcon() {
  if (!TrayIcon1) {
    TrayIcon1 = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(QStringLiteral("Brisko Copia Remota"));
  }
  TrayIcon1->show();
}

void MainWindow::HideTrayIcon() {
  if (TrayIcon1) TrayIcon1->hide();
}

void MainWindow::Maximize() { setWindowState(windowState() | Qt::WindowMaximized); }

// Qt's layouts place the controls whenever the window's size changes.
void MainWindow::LayOut() {}

// The antivirus controls come with the definition and restore pages.
void MainWindow::ApplyNod32(int nod32_scan) { (void)nod32_scan; }

void MainWindow::ShowDefinitionPage() { PageControl1->setCurrentWidget(TabSheet1); }

void MainWindow::ChooseLogControl(bool rich) {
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
  log_.Clear();
}

void MainWindow::HideMainWindow() { hide(); }

}  // namespace brisko
