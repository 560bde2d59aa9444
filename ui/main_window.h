#pragma once
// The main window: its pages, the status window and the status bar.
#include <QMainWindow>

#include "core/init_steps.h"
#include "core/window_services.h"
#include "ui/status_log.h"

class QLabel;
class QPlainTextEdit;
class QSystemTrayIcon;
class QTabWidget;
class QTextEdit;

namespace brisko {

class MainWindow : public QMainWindow, public StartupWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  StatusLog& Log() { return log_; }
  void SetPanel(StatusPanel panel, const QString& text);
  QString Panel(StatusPanel panel) const;
  // Brings the "Registros" page with the live status window to the front.
  void ShowStatusPage();
  QTabWidget* Pages() const { return PageControl1; }

  // Sets the enabled state of the command controls, found by their names, in their
  // order; "Cancelar" (ToolButton18) only when switching on, when the wait panels
  // are also hidden. Controls a page has not made yet are skipped.
  void EnableMainControls(bool enabled);

  // The notification-area icon (TrayIcon1), made on first use.
  static bool TrayAvailable();
  void ShowTrayIcon();
  void HideTrayIcon();

  // StartupWindow
  void Maximize() override;
  void LayOut() override;
  void ApplyNod32(int nod32_scan) override;
  void ShowDefinitionPage() override;
  void ChooseLogControl(bool rich) override;
  void HideMainWindow() override;

  // The controls keep the names the program has always given them.
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;  // "Definición"
  QWidget* TabSheet4 = nullptr;  // "Planificador"
  QWidget* TabSheet2 = nullptr;  // "Restauración"
  QWidget* TabSheet3 = nullptr;  // "Registros"
  QWidget* TabSheet5 = nullptr;  // "Soporte"
  QTextEdit* LogWin = nullptr;
  QPlainTextEdit* LogWinMEMO = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;

 private:
  QLabel* panels_[4] = {};
  StatusLog log_;
};

}  // namespace brisko
