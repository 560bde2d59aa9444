#pragma once
// Window services for tests: keeps every call in order and answers questions from
// a queue, so tests can read what a person would have seen.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/window_services.h"

namespace brisko::test {

struct RecordedCall {
  // "status", "tail", "status_clear", "status_room", "box", "query", "confirm", "password", "cancel", "continue",
  // "overwrite", "missed", "about", "panel", "caption", "enable", "show", "show-restore", "view",
  // "tree", "drives", "tray_show", "tray_hide",
  // "clear-support", "main-visible"
  std::string kind;
  std::string prefix;
  std::string text;
  TColor colour = 0;
  int value = 0;   // "enable", "cancel_enable": enabled; "panel": the panel; "view": the view; "missed": the count
  int value2 = 0;  // "enable": refresh
};

class Recorder : public WindowServices {
 public:
  void StatusInsert(const std::string& prefix, const std::string& text, TColor colour) override;
  void StatusReplaceTail(const std::string& text, TColor colour) override;
  void StatusClear() override;
  void StatusMakeRoom(int lines) override;
  void InfoBox(const std::string& text) override;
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
  void ShowStatusWindow() override;
  void ShowRestorePage() override;
  void ViewChanged(View view) override;
  void RebuildHistoryTree() override;
  void FillDriveTrees() override;
  bool TrayIconAvailable() override;
  void ShowTrayIcon() override;
  void HideTrayIcon() override;
  bool MainWindowMinimized() override { return minimized; }
  void ClearSupportMessage() override;
  void SetMainWindowVisible(bool visible) override;

  // What MainWindowMinimized answers.
  std::atomic<bool> minimized{false};

  // Answers, each question from its own queue, in order; an empty queue gives the
  // question's headless answer (QueryText: cancelled).
  void QueueAnswer(const std::string& answer);
  void QueueConfirm(bool yes);
  void QueuePassword(const PasswordAnswer& answer);
  void QueueCancel(CancelAnswer answer);
  void QueueContinue(ContinueAnswer answer);
  void QueueOverwrite(OverwriteAnswer answer);
  // Whether the notification area exists (not at first).
  void SetTrayAvailable(bool available);
  // The missed runs last shown.
  std::vector<MissedRun> MissedRunsShown() const;

  std::vector<RecordedCall> Calls() const;
  std::vector<RecordedCall> Calls(const std::string& kind) const;
  // The status window's whole text as a person would see it (prefixes included),
  // with tail replacements applied.
  std::string StatusText() const;
  // Texts of the status lines written in colour (inserts, not tail replacements),
  // in order.
  std::vector<std::string> Lines(TColor colour) const;
  // Texts of the boxes shown, in order.
  std::vector<std::string> Boxes() const;
  // Last text of a status-bar panel.
  std::string Panel(StatusPanel panel) const;
  bool HasStatus(const std::string& needle) const;
  // How many times needle stands in the status text.
  size_t StatusCount(const std::string& needle) const;
  void Clear();

 private:
  void Add(RecordedCall c);
  mutable std::mutex m_;
  std::vector<RecordedCall> calls_;
  std::string status_;
  std::deque<std::string> answers_;
  std::deque<bool> confirms_;
  std::deque<PasswordAnswer> passwords_;
  std::deque<CancelAnswer> cancels_;
  std::deque<ContinueAnswer> continues_;
  std::deque<OverwriteAnswer> overwrites_;
  bool tray_available_ = false;
  std::vector<MissedRun> missed_;
  std::string panels_[4];
};

}  // namespace brisko::test
