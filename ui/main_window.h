#pragma once
// The main window's frame: menus, tool bar, header strip, the tab area, the status
// bar and the notification-area icon. The five pages build and work their own
// controls. Controls keep the names the program has always given them, so the
// command controls can be switched by name wherever they sit.
#include <QMainWindow>

#include <functional>
#include <memory>

#include "core/init_steps.h"
#include "core/window_services.h"
#include "ui/configuration_opener.h"

class QAction;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTabWidget;
class QToolButton;

namespace brisko {

class ConfigurationWindow;
class DefinitionsPage;
class DirectoryBrowsing;
class FirstActivation;
class HelpWindow;
class HelpWizard;
class JobFocus;
class LogPage;
class RestorePage;
class SchedulerPage;
class SupportPage;
class TrayIcon;
class WrappingToolBar;

// Below or at this outer width the tool bar takes two rows.
constexpr int kNarrowWidth = 840;

class MainWindow : public QMainWindow, public StartupWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  void SetPanel(StatusPanel panel, const QString& text);
  QString Panel(StatusPanel panel) const;
  QTabWidget* Pages() const { return PageControl1; }

  // The "Apagar al terminar la copia" item as the views hold it.
  void ShowShutdownItem();

  // Sets the enabled state of the command controls, found by their names, in their
  // order; "Cancelar" (ToolButton18) only when switching on, when the wait panels
  // are also hidden and the keyboard focus goes back to where the job found it.
  void EnableMainControls(bool enabled);
  // "Cancelar" (ToolButton18) alone.
  void EnableCancel(bool enabled);
  // Brings a page forward for a job: the focus Qt moves meanwhile is not the user's.
  void ShowPageForJob(const std::function<void()>& show);

  // The notification-area icon. Hiding to it where the desktop has none minimises
  // the window instead, so the user never loses it.
  TrayIcon& Tray() { return *TrayIcon1; }
  bool TrayAvailable() const;
  void SetTrayAvailability(std::function<bool()> available);
  void ShowTrayIcon();
  void HideTrayIcon();
  void HideToTray();
  // Back from the notification area: shown maximised, icon removed.
  void RestoreFromTray();
  // Ends the program at once with code 0; tests replace how it ends.
  void Exit();
  void SetExitHandler(std::function<void(int)> handler) { exit_handler_ = std::move(handler); }

  // Runs the first-activation sequence at the window's activations from now on
  // (start-up switches it on once the global state exists).
  void EnableFirstActivation();
  FirstActivation* Activation() const { return activation_.get(); }

  // Closing: while the key store is open, or its password is saved, the window
  // goes to the notification area and the program runs on; otherwise the program
  // ends. The test of which it is can be replaced.
  void SetCloseToTray(std::function<bool()> close_to_tray) { close_to_tray_ = std::move(close_to_tray); }

  // The small commands of the menus and the tool bar.
  void OpenConfiguration(bool filters_tab);
  void OpenHelp();
  void OpenWizard();
  ConfigurationOpener& Configuration() { return configuration_; }
  HelpWizard* Wizard() const { return wizard_; }
  HelpWindow* Help() const { return help_; }

  // The layout rules that change what is seen: the tool bar's rows, the header
  // strip's arrangement and which lists take the spare height. Qt's layouts do the
  // rest whenever the size changes.
  void LayOut() override;
  bool Narrow() const { return narrow_; }

  // The pages: "Definición", "Planificador", "Restauración", "Registros" (the
  // status window and the log history) and "Soporte".
  DefinitionsPage& Definitions() const { return *definitions_; }
  SchedulerPage& Scheduler() const { return *scheduler_; }
  RestorePage& Restore() const { return *restore_; }
  LogPage& Logs() const { return *logs_; }
  SupportPage& Support() const { return *support_; }
  // The file-system browsers of the definition and restore pages.
  DirectoryBrowsing& Browsing() const { return *browsing_; }

  // StartupWindow
  void Maximize() override;
  void ApplyNod32(int nod32_scan) override;
  void ShowDefinitionPage() override;
  void ChooseLogControl(bool rich) override;
  void HideMainWindow() override;

  // ---- controls ----
  WrappingToolBar* ToolBar1 = nullptr;
  QToolButton* ToolButton1 = nullptr;   // "Configuración"
  QToolButton* ToolButton19 = nullptr;  // "Nueva Def."
  QToolButton* ToolButton15 = nullptr;  // "Completa"
  QToolButton* ToolButton17 = nullptr;  // "Incremental"
  QToolButton* ToolButton18 = nullptr;  // "Cancelar"
  QToolButton* ToolButton2 = nullptr;   // "Definición"
  QToolButton* ToolButton3 = nullptr;   // "Planificador"
  QToolButton* ToolButton7 = nullptr;   // "Restauración"
  QToolButton* ToolButton11 = nullptr;  // "Registros"
  QToolButton* ToolButton14 = nullptr;  // "Soporte"
  QToolButton* ToolButton13 = nullptr;  // "Filtros"
  QToolButton* ToolButton22 = nullptr;  // "Nod32"

  QWidget* Header = nullptr;
  QHBoxLayout* HeaderRow = nullptr;
  QLabel* Label2 = nullptr;  // "DEFINICION:"
  QComboBox* BDefL1 = nullptr;
  QCheckBox* CheckBoxNod32_1 = nullptr;
  QWidget* ToolBar2 = nullptr;
  QToolButton* ToolButton4 = nullptr;  // new definition
  QToolButton* ToolButton5 = nullptr;  // modify definition
  QToolButton* ToolButton6 = nullptr;  // delete definition
  QLabel* Label4 = nullptr;  // "MAXIMO COPIAS COMPLETAS:"
  QLineEdit* MaxFull = nullptr;

  QTabWidget* PageControl1 = nullptr;

  // Menus
  QAction* Salir1 = nullptr;
  QAction* Modificar1 = nullptr;
  QAction* Copiadeseguridad1 = nullptr;
  QAction* Restaurar1 = nullptr;
  QAction* Actualizarprograma1 = nullptr;
  QAction* Apagaralterminarlacopia1 = nullptr;
  QAction* Ayuda2 = nullptr;
  QAction* Asistente1 = nullptr;
  QAction* Acercade1 = nullptr;

  TrayIcon* TrayIcon1 = nullptr;
  ConfigurationWindow* WConf = nullptr;  // "Configuración", made on first use

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void BuildMenus();
  void BuildToolBar();
  void BuildHeader();
  void BuildStatusBar();
  void ConnectCommands();
  // The rules that read the window's outer width, and those that read the page size.
  void LayOutFrame();
  void LayOutStatusBar();
  // The width the shown panels share.
  int StatusPanelRoom(int shown) const;
  void LayOutPages();
  // The size of every page: the tab area's.
  QSize PageArea() const;

  QLabel* panels_[4] = {};
  // The panels' whole texts; a panel shows its text shortened where it has no room.
  QString panel_texts_[4];
  bool narrow_ = false;
  JobFocus* job_focus_ = nullptr;
  std::function<void(int)> exit_handler_;
  std::function<bool()> close_to_tray_;
  std::unique_ptr<FirstActivation> activation_;
  HelpWizard* wizard_ = nullptr;
  HelpWindow* help_ = nullptr;
  ConfigurationOpener configuration_;
  // The pages filter and handle events of the widgets they made: as members they go
  // before the base class frees those widgets, taking their filters and connections.
  std::unique_ptr<DefinitionsPage> definitions_;
  std::unique_ptr<SchedulerPage> scheduler_;
  std::unique_ptr<RestorePage> restore_;
  std::unique_ptr<LogPage> logs_;
  std::unique_ptr<SupportPage> support_;
  std::unique_ptr<DirectoryBrowsing> browsing_;
};

}  // namespace brisko
