// Pictures for the documentation: starts the client's window the way the program
// does (start-up in its program folder, the key store opened with the saved
// password), uses it as a user would against the backup server the script runs
// (a definition with its content and filters, a full copy, an incremental one,
// the copy browsed on the restore page, a schedule planned after the copies with
// the scheduler counting down to its next run, and its first runs missed), saves
// a PNG of each page and window into the folder named on the command line, and
// ends. Run under a display (the script
// uses Xvfb) in a program folder whose sample data sits beside it in "../muestra".
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/compose.h"
#include "codec/sched_time.h"
#include "core/bdef.h"
#include "core/filters.h"
#include "core/globals.h"
#include "core/init_steps.h"
#include "core/record_edit.h"
#include "core/restore_tree.h"
#include "jobs/job_slots.h"
#include "jobs/sched_thread.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "ui/configuration_window.h"
#include "ui/definitions_page.h"
#include "ui/directory_browsing.h"
#include "ui/filter_dialog.h"
#include "ui/help_wizard.h"
#include "ui/image_list.h"
#include "ui/log_history.h"
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/qt_window_services.h"
#include "ui/restore_page.h"
#include "ui/scheduler_page.h"
#include "ui/small_dialogs.h"
#include "ui/support_page.h"

namespace brisko {
namespace {

const char* const kDefinition = "Documentos";

bool save(QWidget& w, const QString& folder, const char* name) {
  w.show();
  w.raise();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QString path = QDir(folder).filePath(QLatin1String(name) + QStringLiteral(".png"));
  const bool ok = w.grab().save(path, "PNG");
  std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "saved" : "could not save", path.toUtf8().constData());
  return ok;
}

// A folder beside the program folder, as the user would write its path.
std::string beside_program(const std::string& rest) {
  const std::string above = QDir::cleanPath(QString::fromStdString(program_path(".."))).toStdString();
  return (above == "/" ? "" : above) + "/" + rest;
}

// The sample data beside the program folder.
std::string sample_path(const std::string& rest) { return beside_program("muestra/" + rest); }

// Serves the window until the job started last has ended and given everything back.
bool wait_for_jobs() {
  auto busy = [] {
    return g().CS_OP.Taken() || job_slots().CheckCancel() != CancelCheck::NothingRunning;
  };
  QElapsedTimer clock;
  clock.start();
  while (busy()) {
    if (clock.elapsed() > 180000) {
      std::fprintf(stderr, "a job did not end\n");
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QApplication::processEvents();
  return true;
}

// Serves the window until what it shows is what a user would see by then.
bool wait_until(const std::function<bool()>& shown, const char* what) {
  QElapsedTimer clock;
  clock.start();
  while (!shown()) {
    if (clock.elapsed() > 10000) {
      std::fprintf(stderr, "the window never showed %s\n", what);
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Opens a tree down to a folder and selects it.
void reveal(QTreeWidget* tree, const std::string& path) {
  QTreeWidgetItem* node = tree->topLevelItem(0);
  tree->expandItem(node);
  for (bool deeper = true; deeper;) {
    deeper = false;
    QTreeWidgetItem* best = nullptr;
    size_t best_length = 0;
    for (int i = 0; i < node->childCount(); ++i) {
      const std::string p = record_path(node->child(i));
      if (!p.empty() && path.compare(0, p.size(), p) == 0 && p.size() > best_length) {
        best = node->child(i);
        best_length = p.size();
      }
    }
    if (!best) break;
    node = best;
    tree->setCurrentItem(node);
    if (best_length < path.size()) {
      tree->expandItem(node);
      deeper = true;
    }
  }
}

// Scrolls a tree to one of its folders.
void scroll_to(QTreeWidget* tree, const std::string& path, QAbstractItemView::ScrollHint where) {
  QApplication::processEvents();
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if (record_path(*it) == path) tree->scrollToItem(*it, where);
}

// Opens the sample's folders and the program folder: from the pictures' own folder
// down they fill the view, and nothing else of the machine is seen.
void open_own_folders(QTreeWidget* tree) {
  for (bool opened = true; opened;) {
    opened = false;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
      const std::string p = record_path(*it);
      const bool own = p == beside_program("") || p == beside_program("programa/") || p.rfind(sample_path(""), 0) == 0;
      if (!own || (*it)->isExpanded() || (*it)->childIndicatorPolicy() != QTreeWidgetItem::ShowIndicator) continue;
      tree->expandItem(*it);  // the tree changes: look again from its start
      opened = true;
      break;
    }
  }
}

// The sample definition: three items of the sample folder, a user filter and
// filters of each kind, with the antivirus scan before each copy.
bool make_definition() {
  TBRDef* def = g().current_bdef;
  if (!def || !def->Create(kDefinition, 0, 3)) return false;
  def->AddItem(sample_path("Documentos/"), IMAGE_FOLDER_CLOSED);
  def->AddItem(sample_path("Fotos/"), IMAGE_FOLDER_CLOSED);
  def->AddItem(sample_path("notas.txt"), IMAGE_PLAIN_FILE);
  FilterRecord docs;
  docs.Name = "BORRADORES";
  docs.ExtList = " bak tmp ";
  def->UserFilters.push_back(docs);
  user_filters_save(*def);
  FilterRecord& f = def->CurrentFilter;
  f = FilterRecord{};
  f.Type = FILTER_SIZE;
  f.Size = 100u << 20;
  f.Comparison = CMP_GE;
  f.Path = sample_path("Fotos/");
  bool ok = filters_add(*def);
  f = FilterRecord{};
  f.Type = FILTER_USER;
  f.Name = "BORRADORES";
  f.Path = sample_path("Documentos/");
  ok &= filters_add(*def);
  f = FilterRecord{};
  f.Type = FILTER_EXCLUDE;
  f.Path = sample_path("Documentos/borradores/");
  ok &= filters_add(*def);
  return ok;
}

// A copy as the user starts it: the tool button, then the window served until it ends.
bool run_copy(QToolButton* button) {
  button->click();
  return wait_for_jobs();
}

// The "Definición" page with the sample definition, the explorer open on its folder.
bool save_definition_page(MainWindow& form, const QString& folder) {
  form.ShowDefinitionPage();
  // Opening folders selects them: the chosen one is selected again after.
  reveal(form.Definitions().SrcDir, sample_path("Documentos/"));
  open_own_folders(form.Definitions().SrcDir);
  reveal(form.Definitions().SrcDir, sample_path("Documentos/"));
  scroll_to(form.Definitions().SrcDir, beside_program(""), QAbstractItemView::PositionAtTop);
  fsnav_list_files(form.Definitions().SrcDir, form.Definitions().SrcFiles);
  return save(form, folder, "page-definicion");
}

RestoreNode* child_on_path(RestoreNode* node, const std::string& path, size_t& at) {
  if (node->Children.empty() || at >= path.size()) return nullptr;
  if (at == 0) {
    ++at;
    return node->Child("/");
  }
  const size_t cut = path.find('/', at);
  if (cut == std::string::npos) return nullptr;
  RestoreNode* child = node->Child(path.substr(at, cut - at));
  at = cut + 1;
  return child;
}

// The "Restauración" page: the newest copy chosen in the history and browsed from
// the server down to the sample's documents, whose versions are listed, and a
// destination chosen.
bool save_restore_page(MainWindow& form, const QString& folder) {
  form.PageControl1->setCurrentWidget(form.Restore().TabSheet2);
  QApplication::processEvents();
  if (form.Restore().HistorV->topLevelItemCount() == 0) return false;
  form.Restore().HistorV->clearSelection();
  form.Restore().HistorV->topLevelItem(0)->setSelected(true);
  form.Restore().HistoryClick();
  MainViews& v = g().views;
  RestoreNode* node = v.ResDir.Roots.empty() ? nullptr : v.ResDir.Roots[0].get();
  const std::string documents = sample_path("Documentos/");
  size_t at = 0;
  while (node) {
    node->Expanded = true;
    form.Restore().ExpandNode(node);
    if (!wait_for_jobs()) return false;
    if (at >= documents.size()) break;
    node = child_on_path(node, documents, at);
  }
  if (!node) return false;
  v.ResDir.Selected = node;
  form.Restore().Render(View::RestoreBrowser);
  form.Restore().ExpandNode(node);
  if (QTreeWidgetItem* item = form.Restore().ItemOf(node)) form.Restore().ResDir->scrollToItem(item);
  reveal(form.Restore().DstDir, beside_program("restaurado/"));
  open_own_folders(form.Restore().DstDir);
  reveal(form.Restore().DstDir, beside_program("restaurado/"));
  scroll_to(form.Restore().DstDir, beside_program("restaurado/"), QAbstractItemView::PositionAtBottom);
  fsnav_choose_destination(form.Restore().DstDir, form.Restore().DstDirLabel);
  return save(form, folder, "page-restauracion");
}

// The "Registros" page with today's day log, the copies' own lines.
bool save_log_history(MainWindow& form, const QString& folder) {
  form.Logs().ShowStatusWindow();
  QTreeWidgetItem* node = form.Logs().HistorReg->topLevelItem(1);
  for (int level = 0; node && level < 3; ++level) {
    node->setExpanded(true);
    node = node->childCount() > 0 ? node->child(node->childCount() - 1) : nullptr;
  }
  if (!node) return false;
  form.Logs().HistorReg->setCurrentItem(node);
  form.Logs().History().Activate(node);
  return save(form, folder, "page-registros");
}

// The scheduler page with a schedule applied as the user applies it, planned from
// the day after the copies on, and the queue the program builds from it: the top
// of the page, then scrolled down to the queue.
bool save_scheduler(MainWindow& form, const QString& folder) {
  const CivilDate tomorrow = next_day(local_date(program_clock().Now()));
  CivilDate later = tomorrow;
  for (int i = 0; i < 3; ++i) later = next_day(later);
  ScheduleRecord r;
  r.OnceEnabled = 1;
  r.OnceDate = date_value(later);
  r.OnceTime = time_value({21, 30, 0});
  r.OnceFull = 1;
  for (int d : {1, 3, 5}) {
    r.DayEnabled[d] = 1;
    r.DayTime[d] = time_value({22, 0, 0});
    r.DayIncr[d] = 1;
  }
  r.DayShutDown[5] = 1;
  r.MonthlyEnabled = 1;
  r.MonthlyFullTime = time_value({3, 0, 0});
  r.MonthlyIncrTime = time_value({23, 0, 0});
  r.FullDay[0] = 1;
  r.IncrDay[14] = 1;
  g().views.SchedulePage.shown = r;
  form.Scheduler().ShowSchedule();
  form.PageControl1->setCurrentWidget(form.Scheduler().TabSheet4);
  form.Scheduler().BitBtn4->click();
  if (!wait_for_jobs()) return false;
  form.PageControl1->setCurrentWidget(form.Scheduler().TabSheet4);
  if (form.Scheduler().SchedQueueView->topLevelItemCount() == 0) {
    std::fprintf(stderr, "the schedule left no planned run\n");
    return false;
  }
  // The scheduler thread, started by the rebuild, shows the time to the next run.
  if (!wait_until([&] { return !form.Panel(PANEL_COUNTDOWN).isEmpty(); }, "the countdown")) return false;
  bool ok = save(form, folder, "page-planificador");
  QScrollBar* bar = form.Scheduler().ScrollBox1->verticalScrollBar();
  bar->setValue(bar->maximum());
  ok &= save(form, folder, "scheduler-queue");
  bar->setValue(0);
  return ok;
}

// The system's clock some days ahead, as after days with the computer off.
class LaterClock : public Clock {
 public:
  explicit LaterClock(std::chrono::seconds ahead) : ahead_(ahead) {}
  std::time_t Now() override { return std::chrono::system_clock::to_time_t(NowPrecise()); }
  TimePoint NowPrecise() override { return system_.NowPrecise() + ahead_; }
  bool SleepFor(std::chrono::milliseconds duration, const std::atomic<bool>& stop) override {
    return system_.SleepFor(duration, stop);
  }

 private:
  SystemClock system_;
  std::chrono::seconds ahead_;
};

// The missed-runs dialog as the program shows it when started after its planned
// runs: the clock moved past the first runs of the queue, the queue file read as
// start-up reads it, and the dialog saved while it waits for its answer.
bool save_missed_runs(const QString& folder) {
  LaterClock later(std::chrono::hours(24 * 4));
  set_program_clock(&later);
  load_missed_events();
  bool ok = g().missed_runs_pending;
  if (!ok) std::fprintf(stderr, "no planned run was missed\n");
  QTimer::singleShot(300, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ok = ok && dialog && save(*dialog, folder, "dialog-missed-runs");
    if (dialog) dialog->close();
  });
  if (ok) services().ws->ShowMissedRuns(g().missed_runs);
  g().missed_runs_pending = false;
  set_program_clock(nullptr);
  return ok;
}

// The support page with a message written.
bool save_support_page(MainWindow& form, const QString& folder) {
  form.PageControl1->setCurrentWidget(form.Support().TabSheet5);
  form.Support().MsgSubject->setText(QStringLiteral("Restaurar una copia antigua"));
  form.Support().MsgFrom->setText(QStringLiteral("usuario@ejemplo.es"));
  form.Support().MsgBody->setPlainText(
      QStringLiteral("Buenos días:\n\nNecesito recuperar la carpeta Documentos tal como estaba hace un mes. "
                     "¿Qué copia debo elegir en el histórico?\n\nGracias."));
  const bool ok = save(form, folder, "page-soporte");
  form.Support().MsgSubject->clear();
  form.Support().MsgFrom->clear();
  form.Support().MsgBody->clear();
  return ok;
}

// Each tab of the configuration window, with a mail list and the user filter.
bool save_configuration(MainWindow& form, const QString& folder) {
  form.OpenConfiguration(false);
  ConfigurationWindow& w = *form.WConf;
  w.Prepare({false, {"administracion@ejemplo.es", "copias@ejemplo.es"}});
  w.UserFiltersChange();
  const char* names[] = {"configuration-email", "configuration-seguridad", "configuration-servidor",
                         "configuration-filtros"};
  bool ok = true;
  for (int i = 0; i < w.PageControl1->count(); ++i) {
    w.PageControl1->setCurrentIndex(i);
    ok &= save(w, folder, names[i]);
  }
  w.hide();
  return ok;
}

// The filter dialog as it opens for a size filter.
bool save_filter_dialog(MainWindow& form, const QString& folder) {
  FilterDialog& dialog = form.Definitions().FilterSel();
  dialog.show();
  QApplication::processEvents();
  dialog.TypeComboBox->setCurrentIndex(1);
  dialog.ComboBox1->setCurrentIndex(1);
  dialog.ComboBox2->setCurrentIndex(2);
  dialog.ParEdit->setText(QStringLiteral("100"));
  const bool ok = save(dialog, folder, "dialog-filter");
  dialog.hide();
  return ok;
}

// Each small dialog as the user sees it.
bool save_dialogs(MainWindow& form, const QString& folder) {
  bool ok = true;
  AccessPasswordDialog pass(&form);
  ok &= save(pass, folder, "dialog-access-password");
  pass.hide();
  CancelTaskDialog cancel(&form);
  ok &= save(cancel, folder, "dialog-cancel-task");
  cancel.hide();
  ContinueBackupDialog cont(&form);
  ok &= save(cont, folder, "dialog-continue-backup");
  cont.hide();
  OverwriteDialog over(&form);
  ok &= save(over, folder, "dialog-overwrite");
  over.hide();
  const Globals& gl = g();
  AboutDialog about(about_version_line(gl.version_major, gl.version_minor, gl.version_release, gl.version_build),
                    &form);
  ok &= save(about, folder, "dialog-about");
  about.hide();
  return ok;
}

// The wizard's first page and the page of the copy itself.
bool save_wizard(MainWindow& form, const QString& folder) {
  form.OpenWizard();
  HelpWizard& wizard = *form.Wizard();
  bool ok = save(*wizard.Page(0), folder, "wizard-1");
  for (int i = 0; i < 6; ++i) wizard.Next(i);
  ok &= save(*wizard.Page(6), folder, "wizard-7");
  wizard.Cancel(6);
  return ok;
}

// The window in use, page by page.
bool save_all(MainWindow& form, const QString& folder) {
  bool ok = make_definition();
  // A full copy: the status page after it, with the account's quota, is the
  // picture of the main window.
  ok &= run_copy(form.ToolButton15);
  ok &= save(form, folder, "main-window");
  // A changed document, and an incremental copy for the history.
  append_line("Revisado", sample_path("Documentos/informe.odt"));
  ok &= run_copy(form.ToolButton17);
  ok &= save_definition_page(form, folder);
  // From the schedule on, the program's scheduler shows the time to the next run,
  // as it does in the program. The runs are planned from the next day on: none
  // falls due while the pictures are made.
  SchedThreadControl scheduler;
  services().scheduler = &scheduler;
  ok &= save_scheduler(form, folder);
  ok &= save_restore_page(form, folder);
  ok &= save_log_history(form, folder);
  ok &= save_support_page(form, folder);
  ok &= save_configuration(form, folder);
  ok &= save_filter_dialog(form, folder);
  ok &= save_dialogs(form, folder);
  ok &= save_wizard(form, folder);
  // Before the clock moves past the first runs.
  scheduler.Stop();
  services().scheduler = nullptr;
  ok &= save_missed_runs(folder);
  return ok;
}

[[noreturn]] void run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    std::exit(2);
  }
  const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  // Made as the program makes itself, without its work in the background; lives
  // until the process ends.
  MainWindow& form = compose(argc, argv, Composition::WindowOnly).release()->Window();
  init_steps(1, argv, form);
  // As a start behind the notification-area icon does: the saved password.
  hidden_start_unlock_key_store();
  g().first_activation = false;
  form.setWindowState(Qt::WindowNoState);
  form.resize(1032, 746);
  form.show();
  int code = 1;
  QTimer::singleShot(300, [&] {
    QDir().mkpath(folder);
    code = save_all(form, folder) ? 0 : 1;
    // exit, not quit: quitting asks the windows to close, and the main window
    // refuses while the key store is usable.
    QCoreApplication::exit(code);
  });
  QApplication::exec();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace
}  // namespace brisko

int main(int argc, char** argv) { brisko::run(argc, argv); }
