/*
 * Builds the main window's frame in a set order: menus, tool bar and header strip, then the tab
 * area, the five pages and the status bar. This order lets ConnectCommands and the directory
 * browsing find every control they use. Commands are wired to free job functions or to the pages.
 * Page switches and the enabling of command controls go through JobFocus, which wraps moves made
 * by the program. Closing hides the window to the tray while the key store is usable. Activation
 * events feed FirstActivation once it is enabled, and Exit ends the process without waiting for
 * anything.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/globals.h"
#include "core/job_requests.h"
#include "ui/configuration_window.h"
#include "ui/definitions_page.h"
#include "ui/directory_browsing.h"
#include "ui/first_activation.h"
#include "ui/help_window.h"
#include "ui/help_wizard.h"
#include "ui/job_commands.h"
#include "ui/job_focus.h"
#include "ui/log_page.h"
#include "ui/restore_page.h"
#include "ui/scheduler_page.h"
#include "ui/support_page.h"
#include "ui/tray_icon.h"
#include "ui/window_style.h"
#include "ui/wrapping_tool_bar.h"

namespace brisko {

namespace {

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

// Gives the action the object name by which EnableMainControls later finds it through findChild.
QAction* add_item(QMenu* menu, const char* name, const QString& text) {
  QAction* a = menu->addAction(text);
  a->setObjectName(QLatin1String(name));
  return a;
}

// Flushes every C stream, then ends without running destructors or atexit handlers.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// The key store was opened in this run, or its password is saved for the next.
bool key_store_usable() {
  const Globals& gl = g();
  if (gl.key_store_unlocked) return true;
  // Only the file's presence counts: it is opened for reading and closed again unread.
  FILE* f = std::fopen(program_path(gl.cfg.LICENSE2).c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), configuration_([] { return program_path(g().cfg.MAILINGLIST_FILE); }) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Brisko Copia Remota"));
  setWindowIcon(standard_picture(QStyle::SP_DriveNetIcon));
  setMinimumSize(640, 480);
  resize(1032, 746);
  // Parented to the window, so Qt frees it; it must exist before ConnectCommands routes the page
  // buttons through it.
  job_focus_ = new JobFocus(this);

  BuildMenus();
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(4, 2, 4, 0);
  column->setSpacing(4);
  BuildToolBar();
  BuildHeader();
  PageControl1 = new QTabWidget(central);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  column->addWidget(ToolBar1);
  column->addWidget(Header);
  column->addWidget(PageControl1, 1);
  setCentralWidget(central);
  // BuildHeader has already made these, and the definitions page works them: the definition list,
  // the Nod32 box, the three definition buttons and MaxFull.
  const DefinitionsPage::HeaderControls header{BDefL1, CheckBoxNod32_1, ToolButton4, ToolButton5, ToolButton6, MaxFull};
  definitions_ = std::make_unique<DefinitionsPage>(PageControl1, header);
  scheduler_ = std::make_unique<SchedulerPage>(PageControl1);
  restore_ = std::make_unique<RestorePage>(PageControl1);
  logs_ = std::make_unique<LogPage>(PageControl1);
  support_ = std::make_unique<SupportPage>(PageControl1);
  BuildStatusBar();

  TrayIcon1 = new TrayIcon(this, QStringLiteral("Brisko Copia Remota"));
  connect(TrayIcon1, &TrayIcon::RestoreRequested, this, &MainWindow::RestoreFromTray);
  connect(TrayIcon1, &TrayIcon::CloseRequested, this, &MainWindow::Exit);
  // Every page is laid out from the tab area's size, on its resizes and whenever a
  // page is brought to the front.
  PageControl1->findChild<QStackedWidget*>()->installEventFilter(this);
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { LayOutPages(); });
  ConnectCommands();
  // Made after the pages, since it takes controls owned by the definition and restore pages.
  browsing_ = std::make_unique<DirectoryBrowsing>(definitions_->SrcDir, definitions_->SrcFiles, restore_->DstDir,
                                                  restore_->DstDirLabel);
  configuration_.SetShow([this](const ConfigurationRequest& r) { show_configuration_window(WConf, this, r); });
  // First layout pass at the initial size; FirstActivation's second callback lays the window out
  // again.
  LayOut();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* file = bar->addMenu(QStringLiteral("&Archivo"));
  Salir1 = add_item(file, "Salir1", QStringLiteral("&Salir"));
  QMenu* config = bar->addMenu(QStringLiteral("&Configuración"));
  Modificar1 = add_item(config, "Modificar1", QStringLiteral("&Modificar"));
  config->addSeparator();
  Copiadeseguridad1 = add_item(config, "Copiadeseguridad1", QStringLiteral("&Copia de seguridad de la configuración"));
  Restaurar1 = add_item(config, "Restaurar1", QStringLiteral("&Restaurar última configuración"));
  config->addSeparator();
  Actualizarprograma1 = add_item(config, "Actualizarprograma1", QStringLiteral("&Actualizar programa"));
  QMenu* tools = bar->addMenu(QStringLiteral("Herramientas"));
  Apagaralterminarlacopia1 =
      add_item(tools, "Apagaralterminarlacopia1", QStringLiteral("&Apagar al terminar la copia"));
  Apagaralterminarlacopia1->setCheckable(true);
  QMenu* help = bar->addMenu(QStringLiteral("A&yuda"));
  Ayuda2 = add_item(help, "Ayuda2", QStringLiteral("&Indice"));
  Asistente1 = add_item(help, "Asistente1", QStringLiteral("Asistente"));
  help->addSeparator();
  Acercade1 = add_item(help, "Acercade1", QStringLiteral("&Acerca de"));
  // "Salir" goes straight to Exit and never hides to the tray, unlike the window's close button.
  connect(Salir1, &QAction::triggered, this, &MainWindow::Exit);
  // The backup run reads the item at its end and unchecks it after the shut-down.
  connect(Apagaralterminarlacopia1, &QAction::toggled, this,
          [](bool on) { g().views.Apagaralterminarlacopia1.checked = on; });
}

void MainWindow::ShowShutdownItem() {
  // setChecked emits toggled only on a change, and the handler then writes back the same value, so
  // the two never loop.
  Apagaralterminarlacopia1->setChecked(g().views.Apagaralterminarlacopia1.checked);
}

void MainWindow::BuildToolBar() {
  ToolBar1 = new WrappingToolBar(this);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  auto add = [this](const char* name, const char* caption, QStyle::StandardPixmap picture, bool separator) {
    return ToolBar1->AddButton(name, QString::fromUtf8(caption), standard_picture(picture), separator);
  };
  ToolButton1 = add("ToolButton1", "Configuración", QStyle::SP_FileDialogDetailedView, false);
  ToolButton19 = add("ToolButton19", "Nueva Def.", QStyle::SP_FileDialogNewFolder, true);
  ToolButton15 = add("ToolButton15", "Completa", QStyle::SP_DialogSaveButton, true);
  ToolButton17 = add("ToolButton17", "Incremental", QStyle::SP_BrowserReload, false);
  ToolButton18 = add("ToolButton18", "Cancelar", QStyle::SP_BrowserStop, false);
  ToolButton2 = add("ToolButton2", "Definición", QStyle::SP_DirIcon, true);
  ToolButton3 = add("ToolButton3", "Planificador", QStyle::SP_FileDialogListView, false);
  ToolButton7 = add("ToolButton7", "Restauración", QStyle::SP_DialogOpenButton, false);
  ToolButton11 = add("ToolButton11", "Registros", QStyle::SP_FileDialogContentsView, false);
  ToolButton14 = add("ToolButton14", "Soporte", QStyle::SP_MessageBoxQuestion, false);
  ToolButton13 = add("ToolButton13", "Filtros", QStyle::SP_FileDialogInfoView, true);
  ToolButton22 = add("ToolButton22", "Nod32", QStyle::SP_MessageBoxWarning, false);
  ToolButton1->setToolTip(QStringLiteral("Configuración"));
}

void MainWindow::BuildHeader() {
  Header = new QWidget(this);
  Header->setObjectName(QStringLiteral("Bevel9"));
  HeaderRow = new QHBoxLayout(Header);
  HeaderRow->setContentsMargins(0, 0, 0, 0);
  Label2 = make_header_label(Header, "Label2", QStringLiteral("DEFINICION:"));
  BDefL1 = new QComboBox(Header);
  BDefL1->setObjectName(QStringLiteral("BDefL1"));
  BDefL1->setMinimumWidth(153);
  CheckBoxNod32_1 = new QCheckBox(QStringLiteral("Nod32"), Header);
  CheckBoxNod32_1->setObjectName(QStringLiteral("CheckBoxNod32_1"));
  ToolBar2 = new QWidget(Header);
  ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
  auto* defs = new QHBoxLayout(ToolBar2);
  defs->setContentsMargins(0, 0, 0, 0);
  defs->setSpacing(1);
  auto add = [this, defs](const char* name, const char* hint, QStyle::StandardPixmap picture) {
    auto* b = new QToolButton(ToolBar2);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(QString::fromUtf8(hint));
    b->setIcon(standard_picture(picture));
    b->setAutoRaise(true);
    defs->addWidget(b);
    return b;
  };
  ToolButton4 = add("ToolButton4", "Nueva definición", QStyle::SP_FileDialogNewFolder);
  ToolButton5 = add("ToolButton5", "Modificar definición", QStyle::SP_FileDialogDetailedView);
  ToolButton6 = add("ToolButton6", "Borrar definición", QStyle::SP_TrashIcon);
  Label4 = make_header_label(Header, "Label4", QStringLiteral("MAXIMO COPIAS COMPLETAS:"));
  MaxFull = new QLineEdit(QStringLiteral("0"), Header);
  MaxFull->setObjectName(QStringLiteral("MaxFull"));
  // Two characters at most: "12" fits, while "120" cannot be typed; nothing here restricts the
  // field to digits.
  MaxFull->setMaxLength(2);
  MaxFull->setFixedWidth(40);
  HeaderRow->addWidget(Label2);
  HeaderRow->addWidget(BDefL1, 1);
  HeaderRow->addWidget(CheckBoxNod32_1);
  HeaderRow->addWidget(ToolBar2);
  HeaderRow->addWidget(Label4);
  HeaderRow->addWidget(MaxFull);
  HeaderRow->addStretch(0);
}

void MainWindow::BuildStatusBar() {
  statusBar()->setObjectName(QStringLiteral("StatusBar1"));
  // Index i is the StatusPanel value; only PANEL_COUNTDOWN gets stretch 1 and so takes the spare
  // width.
  const QString initial[4] = {QStringLiteral("Cuota: ???? ?? | Disponible: ???? ??"), QString(),
                              QStringLiteral("Enviados: 0 Bytes"), QStringLiteral("Recibidos: 0 Bytes")};
  for (int i = 0; i < 4; ++i) {
    // The whole text is kept apart from the label, which may show it shortened.
    panel_texts_[i] = initial[i];
    panels_[i] = new QLabel(initial[i], this);
    panels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    statusBar()->addPermanentWidget(panels_[i], i == PANEL_COUNTDOWN ? 1 : 0);
  }
}

void MainWindow::SetPanel(StatusPanel panel, const QString& text) {
  // Values outside 0–3 are ignored rather than indexing past the four-element arrays.
  if (panel < 0 || panel > 3) return;
  panel_texts_[panel] = text;
  // Only the whole text is stored here; the label is refreshed by the status bar layout.
  LayOutStatusBar();
}

QString MainWindow::Panel(StatusPanel panel) const {
  // An out-of-range panel reads as an empty string.
  if (panel < 0 || panel > 3) return {};
  return panel_texts_[panel];
}

void MainWindow::ConnectCommands() {
  // The lambda below copies each page pointer, because this array is local and gone before any
  // click arrives.
  const std::pair<QToolButton*, QWidget*> page_buttons[] = {
      {ToolButton2, definitions_->TabSheet1}, {ToolButton3, scheduler_->TabSheet4}, {ToolButton7, restore_->TabSheet2},
      {ToolButton11, logs_->TabSheet3}, {ToolButton14, support_->TabSheet5}};
  // A page left behind takes its focus with it: Qt's move, not one the user chose.
  for (const auto& [button, page] : page_buttons)
    connect(button, &QToolButton::clicked, this,
            [this, p = page] { job_focus_->ByProgram([this, p] { PageControl1->setCurrentWidget(p); }); });
  // Only "Filtros" opens the configuration on its filter tab.
  connect(ToolButton1, &QToolButton::clicked, this, [this] { OpenConfiguration(false); });
  connect(Modificar1, &QAction::triggered, this, [this] { OpenConfiguration(false); });
  connect(ToolButton13, &QToolButton::clicked, this, [this] { OpenConfiguration(true); });
  // The page object is the connection's context, so the connection ends with the page.
  connect(ToolButton19, &QToolButton::clicked, definitions_.get(), &DefinitionsPage::NewDefinition);
  connect(ToolButton15, &QToolButton::clicked, this, [] { backup_command(JOB_FULL); });
  connect(ToolButton17, &QToolButton::clicked, this, [] { backup_command(JOB_INCREMENTAL); });
  connect(ToolButton18, &QToolButton::clicked, this, [] { cancel_command(); });
  connect(Copiadeseguridad1, &QAction::triggered, this, [] { config_backup_command(); });
  connect(Restaurar1, &QAction::triggered, this, [] { config_restore_command(); });
  connect(Actualizarprograma1, &QAction::triggered, this, [] { update_check_command(); });
  connect(Ayuda2, &QAction::triggered, this, &MainWindow::OpenHelp);
  connect(Asistente1, &QAction::triggered, this, &MainWindow::OpenWizard);
  // The window services reached here are the ones start-up stored in the global state.
  connect(Acercade1, &QAction::triggered, this, [] { services().ws->ShowAbout(); });
}

void MainWindow::OpenConfiguration(bool filters_tab) { configuration_.Open(filters_tab); }

void MainWindow::OpenHelp() {
  // Made once and reused; the document is loaded again at each opening, and the window stays
  // hidden if loading fails.
  if (!help_) help_ = new HelpWindow(this);
  if (!help_->Load(help_document_path())) return;
  help_->show();
  help_->raise();
}

void MainWindow::OpenWizard() {
  // Made once, parented to the tab area; later calls only open it again.
  if (!wizard_) wizard_ = new HelpWizard(PageControl1);
  wizard_->Open();
}

void MainWindow::EnableFirstActivation() {
  // First callback brings the window up maximised; the second reruns the layout rules.
  activation_ = std::make_unique<FirstActivation>(
      [this] {
        show();
        Maximize();
      },
      [this] { LayOut(); });
}

void MainWindow::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // The size grip comes and goes with the maximised state, after this event.
  if (e->type() == QEvent::WindowStateChange) QTimer::singleShot(0, this, [this] { LayOutStatusBar(); });
  // Activation changes that arrive before EnableFirstActivation are ignored.
  if (e->type() != QEvent::ActivationChange || !activation_) return;
  if (!isActiveWindow()) {
    // Tells whether the focus left the application altogether (no active window) or only went to
    // another of its windows.
    activation_->OnDeactivated(QApplication::activeWindow() == nullptr);
    return;
  }
  // Run once the activation has been delivered, not inside its event.
  QTimer::singleShot(0, this, [this] {
    // Checked again because the call runs later than the event.
    if (activation_) activation_->OnActivated();
  });
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // A hook set by SetCloseToTray replaces the key store test.
  const bool to_tray = close_to_tray_ ? close_to_tray_() : key_store_usable();
  if (!to_tray) {
    e->accept();
    // Leaves the event loop, after which start-up ends the process.
    QApplication::quit();
    return;
  }
  e->ignore();
  HideToTray();
}

void MainWindow::EnableMainControls(bool enabled) {
  // Called before any control is disabled, while the focus still sits where the job found it.
  if (!enabled) job_focus_->ControlsOff();
  job_focus_->ByProgram([enabled, this] {
    for (const char* name : kCommandControls) {
      if (!enabled && std::string_view(name) == "ToolButton18") continue;
      const QString n = QLatin1String(name);
      // A name may match a widget, an action, or nothing; a name with no object behind it is
      // skipped silently.
      if (QWidget* w = findChild<QWidget*>(n)) w->setEnabled(enabled);
      if (QAction* a = findChild<QAction*>(n)) a->setEnabled(enabled);
    }
  });
  if (!enabled) return;
  restore_->HideWaitPanels();
  // Runs last, once the controls are enabled again, since a disabled widget cannot take the focus
  // back.
  job_focus_->ControlsOn();
}

bool MainWindow::TrayAvailable() const { return TrayIcon1->Available(); }

void MainWindow::EnableCancel(bool enabled) {
  // Wrapped like the other switches, so a focus move it causes is not taken for the user's.
  job_focus_->ByProgram([enabled, this] { ToolButton18->setEnabled(enabled); });
}

void MainWindow::ShowPageForJob(const std::function<void()>& show) { job_focus_->ByProgram(show); }

void MainWindow::SetTrayAvailability(std::function<bool()> available) {
  TrayIcon1->SetAvailability(std::move(available));
}

void MainWindow::ShowTrayIcon() { TrayIcon1->Show(); }

void MainWindow::HideTrayIcon() { TrayIcon1->Hide(); }

void MainWindow::HideToTray() {
  // Without a notification area the window is only minimised, so it stays reachable from the
  // desktop.
  if (!TrayIcon1->Available()) {
    showMinimized();
    return;
  }
  // The minimised flag is set before hiding; RestoreFromTray clears it again.
  setWindowState(windowState() | Qt::WindowMinimized);
  hide();
  TrayIcon1->Show();
}

void MainWindow::RestoreFromTray() {
  show();
  // Drops the minimised flag that HideToTray set and adds the maximised one.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
  activateWindow();
  TrayIcon1->Hide();
}

// Whatever job is running: nothing is waited for.
void MainWindow::Exit() {
  // A handler, when set, replaces the whole ending, including the quit.
  if (exit_handler_) return exit_handler_(0);
  QApplication::quit();
  // quit only asks the loop to stop; _Exit follows at once, so no job or destructor is waited for.
  end_process(0);
}

void MainWindow::Maximize() { setWindowState(windowState() | Qt::WindowMaximized); }

void MainWindow::ApplyNod32(int nod32_scan) {
  // Any non-zero value counts as on; 2 shows the Nod32 controls just as 1 does.
  const bool on = nod32_scan != 0;
  ToolButton22->setVisible(on);
  CheckBoxNod32_1->setVisible(on);
  restore_->ShowNod32(on);
}

void MainWindow::ShowDefinitionPage() { definitions_->Show(); }

// Frees the status window not chosen and empties the log; the history keeps finding the survivor
// through StatusControl.
void MainWindow::ChooseLogControl(bool rich) { logs_->ChooseControl(rich); }

void MainWindow::HideMainWindow() { hide(); }

}  // namespace brisko
