// Pictures for the documentation: starts the client's window the way the program
// does (start-up in its program folder, the banner in the status window), then
// saves a PNG of the main window and of each small dialog into the folder named
// on the command line, and ends. Run under a display (the scripts use Xvfb).
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "core/init_steps.h"
#include "core/logind_shutdown.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "platform/thread.h"
#include "protocol/session_state.h"
#include "ui/help_wizard.h"
#include "ui/log_history.h"
#include "ui/main_window.h"
#include "ui/qt_window_services.h"
#include "ui/small_dialogs.h"

namespace brisko {
namespace {

bool save(QWidget& w, const QString& folder, const char* name) {
  w.show();
  w.raise();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QString path = QDir(folder).filePath(QLatin1String(name) + QStringLiteral(".png"));
  const bool ok = w.grab().save(path, "PNG");
  std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "saved" : "could not save", path.toUtf8().constData());
  return ok;
}

// Each small dialog as the user sees it.
bool save_dialogs(MainWindow& form, const QString& folder) {
  bool ok = true;
  TPassForm pass(&form);
  ok &= save(pass, folder, "dialog-access-password");
  pass.hide();
  TCancelForm cancel(&form);
  ok &= save(cancel, folder, "dialog-cancel-task");
  cancel.hide();
  TContinueBackup cont(&form);
  ok &= save(cont, folder, "dialog-continue-backup");
  cont.hide();
  TOverwriteDialog over(&form);
  ok &= save(over, folder, "dialog-overwrite");
  over.hide();
  TEventsForm events(&form);
  events.Fill({{"Definición 'Documentos'", {"Fecha: 29/10/2007 22:00", "Tipo: Incremental"}},
               {"Definición 'Fotos'", {"Fecha: 30/10/2007 03:30", "Tipo: Completa"}}});
  ok &= save(events, folder, "dialog-missed-runs");
  events.hide();
  const Globals& gl = g();
  TAbout about(about_version_line(gl.version_major, gl.version_minor, gl.version_release, gl.version_build), &form);
  ok &= save(about, folder, "dialog-about");
  about.hide();
  return ok;
}

// Each page of the main window.
bool save_pages(MainWindow& form, const QString& folder) {
  const char* names[] = {"page-definicion", "page-planificador", "page-restauracion", "page-registros",
                         "page-soporte"};
  bool ok = true;
  for (int i = 0; i < form.PageControl1->count(); ++i) {
    form.PageControl1->setCurrentIndex(i);
    ok &= save(form, folder, names[i]);
  }
  return ok;
}

// The log history with the newest day of the demo's logs shown.
bool save_log_history(MainWindow& form, const QString& folder) {
  form.ShowStatusPage();
  QTreeWidgetItem* node = form.HistorReg->topLevelItem(1);
  for (int level = 0; node && level < 3; ++level) {
    node->setExpanded(true);
    node = node->childCount() > 0 ? node->child(node->childCount() - 1) : nullptr;
  }
  if (node) {
    form.HistorReg->setCurrentItem(node);
    form.History().Activate(node);
  }
  return save(form, folder, "log-history");
}

[[noreturn]] void run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    std::exit(2);
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  install_ui_dispatcher();
  MainWindow form;
  QtWindowServices ws(form, running_headless());
  g().ws = &ws;
  init_steps(1, argv, form);
  form.setWindowState(Qt::WindowNoState);
  form.resize(1032, 746);
  int code = 1;
  QTimer::singleShot(300, [&] {
    QDir().mkpath(folder);
    bool ok = save(form, folder, "main-window");
    ok &= save_pages(form, folder);
    ok &= save_log_history(form, folder);
    ok &= save_dialogs(form, folder);
    form.OpenWizard();
    ok &= save(*form.Wizard()->Page(0), folder, "wizard-1");
    code = ok ? 0 : 1;
    // exit, not quit: quitting asks the windows to close, and the main window
    // refuses while the key store is usable.
    QCoreApplication::exit(code);
  });
  app.exec();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace
}  // namespace brisko

int main(int argc, char** argv) {
  auto* globals = new brisko::Globals();
  brisko::set_globals(globals);
  brisko::set_session(new brisko::SessionState());
  brisko::set_job_slots(new brisko::JobSlots());
  static brisko::LogindShutdown shutdown_service;
  globals->shutdown = &shutdown_service;
  static brisko::WorkerJobStarter job_starter;
  globals->starter = &job_starter;
  brisko::run(argc, argv);
}
