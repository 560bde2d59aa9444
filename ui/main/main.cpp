// The program's entry: the application object, the main window, start-up and the
// message loop.
#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/globals.h"
#include "core/init_steps.h"
#include "core/logind_shutdown.h"
#include "jobs/delete_thread.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "jobs/remote_launch.h"
#include "jobs/sched_thread.h"
#include "jobs/update_thread.h"
#include "platform/process_replace.h"
#include "platform/thread.h"
#include "protocol/comm_thread.h"
#include "protocol/session_state.h"
#include "ui/command_line.h"
#include "ui/display_environment.h"
#include "ui/main_window.h"
#include "ui/nod32_controls.h"
#include "ui/qt_window_services.h"
#include "ui/spanish_language.h"

namespace {

// Ends the process at once: the resident threads run until then and the global
// state is never freed.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// Never returns: the window objects stay alive for any thread still using them.
[[noreturn]] void run(int argc, char** argv, brisko::Globals& globals) {
  using namespace brisko;
  QApplication app(argc, argv);
  // Numbers are formatted the C way whatever the user's language.
  std::setlocale(LC_NUMERIC, "C");
  install_spanish_language(app);
  QApplication::setApplicationName(QStringLiteral("Brisko Copia Remota"));
  install_ui_dispatcher();

  MainWindow form;
  QtWindowServices ws(form, running_headless());
  globals.ws = &ws;
  connect_nod32_controls(form);
  try {
    init_steps(argc, argv, form);
    start_keepalive_thread(globals, session());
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
    app.exec();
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
  // Every layer's part of the state lives until the process ends.
  auto* globals = new brisko::Globals();
  brisko::set_globals(globals);
  brisko::set_session(new brisko::SessionState());
  brisko::set_job_slots(new brisko::JobSlots());
  // Only the program itself asks the system to shut down; tests install a fake.
  static brisko::LogindShutdown shutdown_service;
  globals->shutdown = &shutdown_service;
  // Every command, the scheduler and the remote launch start their jobs here.
  static brisko::WorkerJobStarter job_starter(brisko::program_job_launchers());
  globals->starter = &job_starter;
  // Start-up switches the remote-launch listener on as its last step.
  globals->remote_launch_switch_on = [] { brisko::switch_on_remote_launch(job_starter); };
  // Only the program itself may be replaced by the updater.
  static brisko::ExecReplacer exec_replacer;
  brisko::set_process_replacer(&exec_replacer);
  brisko::set_update_thread_starter(&brisko::start_resident_update_thread);
  // The schedule queue's rebuild stops and starts the scheduler thread here.
  static brisko::SchedThreadControl scheduler;
  globals->scheduler = &scheduler;
  // A backup prunes surplus full copies through the deletion worker.
  globals->delete_oldest_full = &brisko::delete_oldest_full_copy;
  run(argc, argv, *globals);
}
