#pragma once
// The client's composition root. compose makes every part of the program in the
// order each needs the ones before it (each layer's state, the services the lower
// layers reach through interfaces, the application and its window), installs them
// where the layers find them, and hands them over in one object that frees them in
// reverse.
#include <QApplication>

#include <memory>

#include "core/globals.h"
#include "core/logind_shutdown.h"
#include "core/services.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "jobs/sched_thread.h"
#include "platform/process_replace.h"
#include "protocol/session_state.h"
#include "ui/main_window.h"
#include "ui/qt_window_services.h"

namespace brisko {

// The whole program, or its window with the jobs a user starts from it and none of
// the program's own work in the background (the scheduler, the remote launch, the
// daily update check, the updater in its place, the antivirus controls), as the
// screenshot program runs it.
enum class Composition { Program, WindowOnly };

class Composed {
 public:
  ~Composed();
  Composed(const Composed&) = delete;
  Composed& operator=(const Composed&) = delete;

  MainWindow& Window() { return *window_; }
  QtWindowServices& WindowServices() { return *ws_; }

 private:
  friend std::unique_ptr<Composed> compose(int& argc, char** argv, Composition what);
  Composed() = default;

  // In the order compose makes them.
  Globals globals_;
  SessionState session_;
  JobSlots slots_;
  LogindShutdown shutdown_;
  WorkerJobStarter starter_{program_job_launchers()};
  SchedThreadControl scheduler_;
  ExecReplacer replacer_;
  Services services_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<QtWindowServices> ws_;
};

// argc and argv are the application's: they outlive what is returned.
std::unique_ptr<Composed> compose(int& argc, char** argv, Composition what);

}  // namespace brisko
