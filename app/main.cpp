// The program's entry: its parts composed, start-up, the window and the message
// loop.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/compose.h"
#include "core/init_steps.h"
#include "protocol/comm_thread.h"
#include "protocol/restore_parts.h"
#include "ui/command_line.h"
#include "ui/display_environment.h"

namespace {

// Ends the process at once: the resident threads run until then and the program's
// parts are never freed.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// Never returns: the program's parts stay alive for any thread still using them.
[[noreturn]] void run(int argc, char** argv, brisko::Composed& program) {
  using namespace brisko;
  MainWindow& form = program.Window();
  QtWindowServices& ws = program.WindowServices();
  try {
    init_steps(argc, argv, form);
    // What a restore killed before this start left behind.
    sweep_restore_parts(g());
    start_keepalive_thread(g(), session());
    // Made once and reused by every question.
    ws.PassForm();
    form.EnableFirstActivation();
    if (hidden_start_wanted(argc)) {
      // Behind the notification-area icon; minimised where the desktop has none.
      form.HideToTray();
      hidden_start_steps();
    } else {
      form.show();
      // Activated at once, also where no window manager hands it the focus: the
      // first activation unlocks the key store.
      form.activateWindow();
    }
    QApplication::exec();
  } catch (const std::exception& e) {
    ws.InfoBox(e.what());
  } catch (...) {
    ws.InfoBox("");
  }
  end_process(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (brisko::answer_help_or_version(argc, argv)) return 0;
  brisko::prepare_display_environment();
  // The application takes its own options out of argc and argv first; lives until
  // the process ends.
  brisko::Composed& program = *brisko::compose(argc, argv, brisko::Composition::Program).release();
  run(argc, argv, program);
}
