#pragma once
// The window services of the Qt main window. Without a display every box also goes
// to standard error and returns its headless answer at once, and the status
// window's text is also written to standard output, so nothing waits for a person
// who is not there.
#include <memory>
#include <string>
#include <vector>

#include "core/window_services.h"

class QWidget;

namespace brisko {

class MainWindow;
class AccessPasswordDialog;

// Hand-overs from worker threads reach the calling (GUI) thread through Qt's event
// queue.
void install_ui_dispatcher();

class QtWindowServices : public WindowServices {
 public:
  QtWindowServices(MainWindow& form, bool headless);
  ~QtWindowServices() override;

  void StatusInsert(const std::string& prefix, const std::string& text, TColor colour) override;
  void StatusReplaceTail(const std::string& text, TColor colour) override;
  void StatusClear() override;
  void StatusMakeRoom(int lines) override;
  void InfoBox(const std::string& text) override;
  bool BoxesReachStandardError() override { return headless_; }
  bool QueryText(const std::string& caption, const std::string& prompt, std::string& answer) override;
  bool Confirm(const std::string& caption, const std::string& text) override;
  PasswordAnswer AskAccessPassword() override;
  CancelAnswer AskCancelTask() override;
  ContinueAnswer AskContinueBackup() override;
  OverwriteAnswer AskOverwrite() override;
  void ShowMissedRuns(const std::vector<MissedRun>& runs) override;
  void ShowAbout() override;
  void SetStatusPanel(StatusPanel panel, const std::string& text) override;
  void SetCaption(const std::string& caption) override;
  void EnableMainControls(bool enabled, bool refresh) override;
  void EnableCancel(bool enabled) override;
  void WaitServingWindow(const std::function<bool()>& done) override;
  void ShowStatusWindow() override;
  void ShowRestorePage() override;
  void ViewChanged(View view) override;
  void RebuildHistoryTree() override;
  void FillDriveTrees() override;
  bool TrayIconAvailable() override;
  void ShowTrayIcon() override;
  void HideTrayIcon() override;
  bool MainWindowMinimized() override;
  void ClearSupportMessage() override;
  void SetMainWindowVisible(bool visible) override;

  // The access-password dialog, made with the window services and reused by every
  // question.
  AccessPasswordDialog& PassForm();

 private:
  // Boxes open over the window when it is shown, else on their own.
  QWidget* Parent();
  MainWindow& form_;
  bool headless_;
  // Standard output's last line has no line end yet.
  bool echo_line_open_ = false;
  std::unique_ptr<AccessPasswordDialog> pass_form_;
  bool hidden_for_scan_ = false;
};

}  // namespace brisko
