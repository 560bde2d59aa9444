#pragma once
// Everything the logic needs of a window goes through this one interface: ui/
// implements it with Qt, tests with a recorder. Its methods are called on the
// user-interface thread (the callers in core/, protocol/ and jobs/ hand them over
// with TThread::Synchronize), except where a method says otherwise.
#include <cstdint>
#include <string>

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
};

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

  // The information box with one OK button; returns when it is closed.
  virtual void InfoBox(const std::string& text) = 0;

  // A text query (caption, prompt); false when cancelled.
  virtual bool QueryText(const std::string& caption, const std::string& prompt, std::string& answer) {
    (void)caption, (void)prompt, (void)answer;
    return false;
  }

  virtual void SetStatusPanel(StatusPanel panel, const std::string& text) { (void)panel, (void)text; }
  virtual void SetCaption(const std::string& caption) { (void)caption; }
  virtual void EnableMainControls(bool enabled) { (void)enabled; }
  virtual void ShowStatusWindow() {}
  virtual void ViewChanged(View view) { (void)view; }

  // The log-history tree gained a day (a new day file was made).
  virtual void RebuildHistoryTree() {}

  // The key store was just unlocked: build the drive trees of the main window
  // (fsnav_fill_drives on SrcDir, then on DstDir).
  virtual void FillDriveTrees() {}
};

}  // namespace brisko
