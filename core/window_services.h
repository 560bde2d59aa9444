#pragma once
// Everything the logic needs of a window goes through this one interface: ui/
// implements it with Qt, tests with a recorder, and NullWindowServices stands in
// until one of them is installed. Every method is pure, so a window or a recorder
// that misses one does not compile. Its methods are called on the user-interface
// thread (the callers in core/, protocol/ and jobs/ hand them over with
// run_on_ui), except where a method says otherwise.
//
// Questions have a headless answer: without a display (Qt's offscreen platform) a
// box prints its text on standard error and returns that answer at once, as if its
// default button were pressed, so nothing waits for a person who is not there. The
// null sink gives the same answers, and the recorder gives them when its queue for
// that question is empty.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/thread.h"

namespace brisko {

// Colours as the class library's TColor values (0x00BBGGRR).
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clPurple = 0x800080;
constexpr TColor clOrange = 0x48A4FF;

// Status-bar panels of the main window.
enum StatusPanel { PANEL_QUOTA = 0, PANEL_COUNTDOWN = 1, PANEL_SENT = 2, PANEL_RECEIVED = 3 };

// Views of the main window that the logic fills; the window redraws one when told.
enum class View {
  DefinitionItems,  // BDefV
  History,          // HistorV
  DefinitionList,   // BDefL1
  Filters,          // FiltersView
  MaxFull,          // MaxFull edit
  Nod32Box,         // CheckBoxNod32_1
  RestoreBrowser,   // ResDir / ResFiles
  ScheduleQueue,
  Schedule,
  ShutdownItem,     // Apagaralterminarlacopia1
};

// One scheduled run missed while the program was not running, as the missed-runs
// dialog lists it: the node text and its child lines.
struct MissedRun {
  std::string text;
  std::vector<std::string> children;
};

// The access-password dialog: the typed text and its "Guardar clave" box.
struct PasswordAnswer {
  bool accepted = false;  // "Aceptar"; false for "Cancelar" or a closed dialog
  std::string password;
  bool save = false;
};

// "Detener tarea": stop the running task, or let it go on (closing the box counts
// as going on).
enum class CancelAnswer { Stop, GoOn };

// "Continuar copia incompleta": continue the interrupted copy, start a new one, or
// neither (the dialog was closed another way: the caller must then give the
// controls and the operation lock back).
enum class ContinueAnswer { Continue, NewCopy, Closed };

// "¿ Sobreescribir ?" of a restore. There is no other way out of the dialog: it
// cannot be closed without one of the four.
enum class OverwriteAnswer { Yes, YesToAll, No, NoToAll };

// Headless answers.
constexpr bool kHeadlessConfirm = false;                                   // No
constexpr CancelAnswer kHeadlessCancel = CancelAnswer::GoOn;               // as closed
constexpr ContinueAnswer kHeadlessContinue = ContinueAnswer::Closed;
constexpr OverwriteAnswer kHeadlessOverwrite = OverwriteAnswer::No;       // never overwrite unseen
// The headless access password is a cancelled dialog: PasswordAnswer{}.

class WindowServices {
 public:
  virtual ~WindowServices() = default;

  // Status window: trims it when it holds more than 512 lines (deleting the first
  // 51), then inserts `prefix` in black and `text` in `colour` at the end, both in
  // one go. Either may be empty.
  virtual void StatusInsert(const std::string& prefix, const std::string& text, TColor colour) = 0;

  // Replaces the last text.size() characters (counted as characters, not bytes)
  // of the status window with text, in colour.
  virtual void StatusReplaceTail(const std::string& text, TColor colour) = 0;

  // Empties the status window (a backup starts on a clean window).
  virtual void StatusClear() = 0;
  // When fewer than `lines` lines are free below the 512-line limit, deletes the
  // first `lines` lines, so that a report of that length is shown whole.
  virtual void StatusMakeRoom(int lines) = 0;

  // The information box with one OK button; returns when it is closed.
  virtual void InfoBox(const std::string& text) = 0;
  // true when InfoBox's text is written on standard error too (no display).
  virtual bool BoxesReachStandardError() { return false; }

  // A text query (caption, prompt); false when cancelled (headless: cancelled).
  virtual bool QueryText(const std::string& caption, const std::string& prompt, std::string& answer) = 0;

  // A Yes/No question; true for Yes (headless: No).
  virtual bool Confirm(const std::string& caption, const std::string& text) = 0;
  // "Clave de acceso" (headless: cancelled).
  virtual PasswordAnswer AskAccessPassword() = 0;
  // "Detener tarea" (headless: go on).
  virtual CancelAnswer AskCancelTask() = 0;
  // "Continuar copia incompleta" (headless: closed).
  virtual ContinueAnswer AskContinueBackup() = 0;
  // "¿ Sobreescribir ?" (headless: No).
  virtual OverwriteAnswer AskOverwrite() = 0;

  // The missed scheduled runs ("Eventos"); returns when it is closed.
  virtual void ShowMissedRuns(const std::vector<MissedRun>& runs) = 0;
  // The about box; returns when it is closed.
  virtual void ShowAbout() = 0;

  virtual void SetStatusPanel(StatusPanel panel, const std::string& text) = 0;
  virtual void SetCaption(const std::string& caption) = 0;

  // Switches the command controls off (while a job runs) or on again. Switching
  // off leaves "Cancelar" as it is; switching on enables it too and hides the wait
  // panels. refresh reloads the current definition's history list afterwards.
  virtual void EnableMainControls(bool enabled, bool refresh) = 0;
  // "Cancelar" (ToolButton18) alone: a backup keeps it off until the user may cancel.
  virtual void EnableCancel(bool enabled) = 0;

  // Waits on the user-interface thread until done() is true, looking at it now and
  // then. The window goes on serving its own events meanwhile; this plain wait
  // serves only the workers' hand-overs.
  virtual void WaitServingWindow(const std::function<bool()>& done) { Dispatcher::Instance().WaitUntil(done); }

  // Brings the "Registros" page with the live status window to the front.
  virtual void ShowStatusWindow() = 0;
  // Brings the restore page ("Restauración") to the front.
  virtual void ShowRestorePage() = 0;
  virtual void ViewChanged(View view) = 0;

  // The log-history tree gained a day (a new day file was made).
  virtual void RebuildHistoryTree() = 0;

  // A support mail was sent: empties the support page's sender, subject and body.
  virtual void ClearSupportMessage() {}

  // Hides the main window while an outside program (the antivirus scanner) runs,
  // and shows it again.
  virtual void SetMainWindowVisible(bool visible) { (void)visible; }

  // The key store was just unlocked: build the drive trees of the main window
  // (fsnav_fill_drives on SrcDir, then on DstDir).
  virtual void FillDriveTrees() = 0;

  // The notification-area icon. Without a notification area (or a display) it is
  // not available, and showing it does nothing: the caller minimises instead.
  virtual bool TrayIconAvailable() = 0;
  virtual void ShowTrayIcon() = 0;
  virtual void HideTrayIcon() = 0;
  // The main window sits minimised (which is how it sits in the notification area).
  virtual bool MainWindowMinimized() = 0;
};

// The do-nothing sink: window work is dropped and every question gets its headless
// answer.
class NullWindowServices : public WindowServices {
 public:
  void StatusInsert(const std::string&, const std::string&, TColor) override {}
  void StatusReplaceTail(const std::string&, TColor) override {}
  void StatusClear() override {}
  void StatusMakeRoom(int) override {}
  void InfoBox(const std::string&) override {}
  bool QueryText(const std::string&, const std::string&, std::string&) override { return false; }
  bool Confirm(const std::string&, const std::string&) override { return kHeadlessConfirm; }
  PasswordAnswer AskAccessPassword() override { return {}; }
  CancelAnswer AskCancelTask() override { return kHeadlessCancel; }
  ContinueAnswer AskContinueBackup() override { return kHeadlessContinue; }
  OverwriteAnswer AskOverwrite() override { return kHeadlessOverwrite; }
  void ShowMissedRuns(const std::vector<MissedRun>&) override {}
  void ShowAbout() override {}
  void SetStatusPanel(StatusPanel, const std::string&) override {}
  void SetCaption(const std::string&) override {}
  void EnableMainControls(bool, bool) override {}
  void EnableCancel(bool) override {}
  void ShowStatusWindow() override {}
  void ShowRestorePage() override {}
  void ViewChanged(View) override {}
  void RebuildHistoryTree() override {}
  void FillDriveTrees() override {}
  bool TrayIconAvailable() override { return false; }
  void ShowTrayIcon() override {}
  void HideTrayIcon() override {}
  bool MainWindowMinimized() override { return false; }
};

}  // namespace brisko
