#include "app/compose.h"

#include <clocale>

#include "jobs/delete_thread.h"
#include "jobs/remote_launch.h"
#include "jobs/update_thread.h"
#include "ui/display_environment.h"
#include "ui/nod32_controls.h"
#include "ui/spanish_language.h"

namespace brisko {

Composed::~Composed() {
  // Nothing is reached through the services once they go; the window's services go
  // before the window, the window before the application, then the rest in reverse.
  install_services(nullptr);
  ws_.reset();
  window_.reset();
  app_.reset();
}

std::unique_ptr<Composed> compose(int& argc, char** argv, Composition what) {
  const bool program = what == Composition::Program;
  std::unique_ptr<Composed> c(new Composed());
  Services& s = c->services_;
  s.globals = &c->globals_;
  s.session = &c->session_;
  s.job_slots = &c->slots_;
  // Only a program asks the system to shut down; tests install a fake.
  s.shutdown = &c->shutdown_;
  // Every command, the scheduler and the remote launch start their jobs here.
  s.starter = &c->starter_;
  // A backup prunes surplus full copies through the deletion worker.
  s.delete_oldest_full = &delete_oldest_full_copy;
  if (program) {
    // Start-up switches the remote-launch listener on as its last step.
    s.remote_launch_switch_on = [starter = &c->starter_] { switch_on_remote_launch(*starter); };
    // The schedule queue's rebuild stops and starts the scheduler thread here.
    s.scheduler = &c->scheduler_;
    // Only the program itself may be replaced by the updater.
    s.replacer = &c->replacer_;
    s.start_update_thread = &start_resident_update_thread;
  }
  install_services(&s);

  c->app_ = std::make_unique<QApplication>(argc, argv);
  // Numbers are formatted the C way whatever the user's language.
  std::setlocale(LC_NUMERIC, "C");
  install_spanish_language(*c->app_);
  if (program) QApplication::setApplicationName(QStringLiteral("Brisko Copia Remota"));
  install_ui_dispatcher();
  c->window_ = std::make_unique<MainWindow>();
  c->ws_ = std::make_unique<QtWindowServices>(*c->window_, running_headless());
  s.ws = c->ws_.get();
  if (program) connect_nod32_controls(*c->window_);
  return c;
}

}  // namespace brisko
