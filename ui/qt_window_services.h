#pragma once
// The window services of the Qt main window. Without a display every box also goes
// to standard error and returns at once, and the status window's text is also
// written to standard output, so nothing waits for a person who is not there.
#include <string>

#include "core/window_services.h"

namespace brisko {

class TForm1;

// Before the application object exists: with no display server and no platform
// chosen, Qt's offscreen platform is used instead of failing to start.
void prepare_display_environment();
// After it exists: true when no person can see the windows.
bool running_headless();

// Hand-overs from worker threads reach the calling (GUI) thread through Qt's event
// queue.
void install_ui_dispatcher();

class QtWindowServices : public WindowServices {
 public:
  QtWindowServices(TForm1& form, bool headless) : form_(form), headless_(headless) {}

  void StatusInsert(const std::string& prefix, const std::string& text, TColor colour) override;
  void StatusReplaceTail(const std::string& text, TColor colour) override;
  void InfoBox(const std::string& text) override;
  bool QueryText(const std::string& caption, const std::string& prompt, std::string& answer) override;
  void SetStatusPanel(StatusPanel panel, const std::string& text) override;
  void SetCaption(const std::string& caption) override;
  void ShowStatusWindow() override;

 private:
  TForm1& form_;
  bool headless_;
};

}  // namespace brisko
