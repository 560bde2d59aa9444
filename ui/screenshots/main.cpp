// Pictures for the documentation: starts the client's window the way the program
// does (start-up in its program folder, the banner in the status window), then
// saves a PNG of the main window and of each small dialog into the folder named
// on the command line, and ends. Run under a display (the scripts use Xvfb).
#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "core/bdef.h"
#include "core/globals.h"
#include "core/sched_time.h"
#include "core/init_steps.h"
#include "core/logind_shutdown.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "platform/thread.h"
#include "protocol/session_state.h"
#include "ui/configuration_window.h"
#include "core/bdef.h"
#include "core/filters.h"
#include "core/restore_tree.h"
#include "core/safe_file.h"
#include "ui/definitions_page.h"
#include "ui/directory_browsing.h"
#include "ui/filter_dialog.h"
#include "ui/help_wizard.h"
#include "ui/image_list.h"
#include "ui/log_history.h"
#include "ui/main_window.h"
#include "ui/qt_window_services.h"
#include "ui/restore_page.h"
#include "ui/scheduler_page.h"
#include "ui/small_dialogs.h"
#include "ui/spanish_language.h"

namespace brisko {
namespace {

// Shows and raises the widget, then runs five rounds of pending events so layout and painting are
// done before grab() renders it. The picture goes to folder/name.png, and a "saved" line on stdout
// or a "could not save" line on stderr reports the path. The return value is whether the PNG was
// written; callers fold it into their result with &=.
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
  // ok starts true and every save is and-ed into it, so one failed picture makes the whole result
  // false while the remaining dialogs are still saved.
  bool ok = true;
  TPassForm pass(&form);
  ok &= save(pass, folder, "dialog-access-password");
  // Each dialog is hidden once grabbed, before the next one is shown over the main window.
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
  // Two sample runs, each with a text and two detail lines, so the dialog's tree has content in
  // the picture.
  events.Fill({{"Definición 'Documentos'", {"Fecha: 29/10/2007 22:00", "Tipo: Incremental"}},
               {"Definición 'Fotos'", {"Fecha: 30/10/2007 03:30", "Tipo: Completa"}}});
  ok &= save(events, folder, "dialog-missed-runs");
  events.hide();
  const Globals& gl = g();
  // The version line is built from the global version numbers; about_version_line gives no text
  // when the major number is 0.
  TAbout about(about_version_line(gl.version_major, gl.version_minor, gl.version_release, gl.version_build), &form);
  ok &= save(about, folder, "dialog-about");
  about.hide();
  return ok;
}

// Each page of the main window.
bool save_pages(MainWindow& form, const QString& folder) {
  // One file name per tab, in tab order: the tab at index i is saved under names[i].
  const char* names[] = {"page-definicion", "page-planificador", "page-restauracion", "page-registros",
                         "page-soporte"};
  bool ok = true;
  for (int i = 0; i < form.PageControl1->count(); ++i) {
    // The current tab is switched first, so grabbing the whole main window captures that page.
    form.PageControl1->setCurrentIndex(i);
    ok &= save(form, folder, names[i]);
  }
  return ok;
}

// The scheduler page with a schedule and its queue: the top of the page, then
// scrolled down to the queue.
bool save_scheduler(MainWindow& form, const QString& folder) {
  // A default record with these fields set: a one-off full run, incremental runs on week rows 1, 3
  // and 5, a shut-down after row 5, and a monthly full and a monthly incremental day with their
  // times.
  ScheduleRecord r;
  r.OnceEnabled = 1;
  r.OnceDate = date_value({2026, 3, 20});
  r.OnceTime = time_value({21, 30, 0});
  r.OnceFull = 1;
  // Rows follow the scheduler page's order, row 0 Sunday, so 1, 3 and 5 are Monday, Wednesday and
  // Friday.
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
  // The record is put in the views and then shown, the same way the definitions object shows a
  // record on the page.
  g().views.SchedulePage.shown = r;
  form.Scheduler().ShowSchedule();
  // Builds a queue root from the run's text, with one child naming the copy type and a second
  // "Apagar ordenador" child when shut is set.
  auto node = [](const char* when, bool full, bool shut) {
    TreeNode n{when, 10, 0, {{full ? "Copia COMPLETA" : "Copia incremental", 17, 0, {}}}};
    if (shut) n.children.push_back({"Apagar ordenador", 17, 0, {}});
    return n;
  };
  // The six roots follow the record above: three weekly incremental runs (the third with the
  // shut-down), the monthly incremental, the one-off full run and the monthly full run.
  g().views.SchedQueueView.roots = {node("[2026/03/02 22:00:00] Documentos", false, false),
                                    node("[2026/03/04 22:00:00] Documentos", false, false),
                                    node("[2026/03/06 22:00:00] Documentos", false, true),
                                    node("[2026/03/15 23:00:00] Documentos", false, false),
                                    node("[2026/03/20 21:30:00] Documentos", true, false),
                                    node("[2026/04/01 03:00:00] Documentos", true, false)};
  form.Scheduler().ShowQueue();
  form.PageControl1->setCurrentWidget(form.TabSheet4);
  bool ok = save(form, folder, "scheduler-page");
  // Scrolling the page's scroll box to its maximum brings the queue, below the schedule, into view
  // for the second picture. Resetting it to 0 afterwards leaves the page at its top again.
  QScrollBar* bar = form.ScrollBox1->verticalScrollBar();
  bar->setValue(bar->maximum());
  ok &= save(form, folder, "scheduler-queue");
  bar->setValue(0);
  return ok;
}

// Each tab of the configuration window, with a mail list and a user filter.
bool save_configuration(MainWindow& form, const QString& folder) {
  // The sample user filter is added only when a current definition exists and has no user filters
  // yet. A definition that already has some keeps them unchanged.
  if (TBRDef* def = g().current_bdef; def && def->UserFilters.empty()) {
    FilterRecord docs;
    docs.Name = "DOCUMENTOS";
    docs.Type = FILTER_USER;
    docs.ExtList = " doc odt pdf txt ";
    def->UserFilters.push_back(docs);
  }
  // The filter is added before the window opens and is prepared, so the filters tab is built with
  // it already in the definition.
  form.OpenConfiguration(false);
  TWConf& w = *form.WConf;
  w.Prepare({false, {"administracion@ejemplo.es", "copias@ejemplo.es"}});
  w.UserFiltersChange();
  const char* names[] = {"configuration-email", "configuration-seguridad", "configuration-servidor",
                         "configuration-filtros"};
  bool ok = true;
  // As with the main pages, tab i is saved under names[i].
  for (int i = 0; i < w.PageControl1->count(); ++i) {
    w.PageControl1->setCurrentIndex(i);
    ok &= save(w, folder, names[i]);
  }
  w.hide();
  return ok;
}

// The log history with the newest day of the demo's logs shown.
bool save_log_history(MainWindow& form, const QString& folder) {
  // Starts at the second top-level item of HistorReg and goes down at most three levels, expanding
  // each node and moving to its last child. If a level has no children, node becomes null and
  // nothing is selected.
  form.ShowStatusPage();
  QTreeWidgetItem* node = form.HistorReg->topLevelItem(1);
  for (int level = 0; node && level < 3; ++level) {
    node->setExpanded(true);
    node = node->childCount() > 0 ? node->child(node->childCount() - 1) : nullptr;
  }
  // Only a node reached at the third level is made current and activated, which fills the log view
  // for the picture.
  if (node) {
    form.HistorReg->setCurrentItem(node);
    form.History().Activate(node);
  }
  return save(form, folder, "log-history");
}

// Opens the explorer down to a folder and selects it.
void reveal(QTreeWidget* tree, const std::string& path) {
  // Each round looks among the current node's children for the one whose record_path is the
  // longest prefix of path. That child becomes current and, while its path is still shorter than
  // path, it is expanded and the search goes one level deeper. For example, with path "/a/b/", a
  // child "/a/" matches, is expanded, and then its child "/a/b/" matches exactly and ends the
  // walk.
  QTreeWidgetItem* node = tree->topLevelItem(0);
  tree->expandItem(node);
  for (bool deeper = true; deeper;) {
    deeper = false;
    QTreeWidgetItem* best = nullptr;
    size_t best_length = 0;
    for (int i = 0; i < node->childCount(); ++i) {
      const std::string p = record_path(node->child(i));
      // Children without a path are never chosen. Among the matches, the longer prefix wins.
      if (!p.empty() && path.compare(0, p.size(), p) == 0 && p.size() > best_length) {
        best = node->child(i);
        best_length = p.size();
      }
    }
    if (!best) break;
    node = best;
    tree->setCurrentItem(node);
    // An exact match (best_length equal to path's size) is selected but not expanded, and the walk
    // stops there.
    if (best_length < path.size()) {
      tree->expandItem(node);
      deeper = true;
    }
  }
  tree->scrollToItem(node);
}

// The "Definición" page with a sample definition: its content, two filters and the
// explorer open on the sample folder.
bool save_definition_page(MainWindow& form, const QString& folder) {
  // The picture needs a current definition and a successful Create; otherwise the function returns
  // false and nothing is saved.
  TBRDef* def = g().current_bdef;
  const std::string sample = program_path("muestra");
  if (!def || !def->Create("Documentos", 0, 3)) return false;
  def->AddItem(sample + "/Documentos/", IMAGE_FOLDER_CLOSED);
  def->AddItem(sample + "/Fotos/", IMAGE_FOLDER_CLOSED);
  def->AddItem(sample + "/notas.txt", IMAGE_PLAIN_FILE);
  // CurrentFilter is reused: each filters_add call takes the type and fields set just before it.
  // The first call adds a size filter of 100u << 20 = 104857600 bytes with CMP_GE on "Fotos", the
  // second an extension list on "Documentos", the third an exclusion of "borradores".
  FilterRecord& f = def->CurrentFilter;
  f.Type = FILTER_SIZE;
  f.Size = 100u << 20;
  f.Comparison = CMP_GE;
  f.Path = sample + "/Fotos/";
  filters_add(*def);
  f.Type = FILTER_EXTENSIONS;
  f.ExtList = " tmp bak ";
  f.Path = sample + "/Documentos/";
  filters_add(*def);
  f.Type = FILTER_EXCLUDE;
  f.Path = sample + "/Documentos/borradores/";
  filters_add(*def);
  // The drive trees are filled first so SrcDir has items for reveal to walk. The file list is then
  // built from the folder that reveal selected.
  form.Browsing().FillDriveTrees();
  reveal(form.SrcDir, sample + "/Documentos/");
  fsnav_list_files(form.SrcDir, form.SrcFiles);
  form.ShowDefinitionPage();
  return save(form, folder, "definitions-page");
}

// The "Restauración" page with a copy listed: the history of the sample
// definition, the newest full copy chosen, its folders as the listing placed them,
// the files of "Documentos" and a destination chosen.
bool save_restore_page(MainWindow& form, const QString& folder) {
  TBRDef* def = g().current_bdef;
  // Without a history file path there is nowhere to write the sample history, so the function
  // returns false.
  if (!def || def->BackupsPath.empty()) return false;
  auto record = [](uint64_t chain, uint64_t id, int type, uint64_t start, uint64_t end) {
    BackupRecord r;
    r.ChainId = chain;
    r.BackupId = id;
    r.Type = type;
    r.StartStamp = start;
    r.EndStamp = end;
    return encode_backup_record(r);
  };
  // The four encoded records become the whole history file. LoadHistory then reads them into
  // HistorV, whose second row is selected and passed to HistoryClick.
  replace_file(def->BackupsPath, record(1, 1, 1, 20260301220000ull, 20260301221412ull) +
                                        record(1, 2, 2, 20260302220000ull, 20260302220341ull) +
                                        record(2, 3, 1, 20260303220000ull, 20260303221908ull) +
                                        record(2, 4, 2, 20260304220000ull, 20260304220217ull));
  def->LoadHistory();
  form.HistorV->topLevelItem(1)->setSelected(true);
  form.Restore().HistoryClick();
  // HistoryClick should leave a root in the restore views; if there is none, the function returns
  // false.
  RestoreNode* root = g().views.ResDir.Roots.empty() ? nullptr : g().views.ResDir.Roots[0].get();
  if (!root) return false;
  const std::string sample = program_path("muestra");
  // Builds a listing entry. VersionId takes the path's length, and HasChildren is 1 only for the
  // two sample subfolders passed with children set.
  auto entry = [](const std::string& path, uint32_t size, uint8_t children) {
    RestoreItem i;
    i.Path = path;
    i.VersionId = path.size();
    i.BackupStamp = 20260303220512ull;
    i.Size = size;
    i.Time = 1772400000;
    i.HasChildren = children;
    return i;
  };
  // The sample folder has had its own listing: no placeholder below it.
  for (const RestoreItem& i : {entry(sample + "/", 0, 0), entry(sample + "/Documentos/", 0, 1),
                               entry(sample + "/Fotos/", 0, 1), entry(sample + "/notas.txt", 18, 0),
                               entry(sample + "/Documentos/borradores/", 0, 0),
                               entry(sample + "/Documentos/informe.odt", 14, 0),
                               entry(sample + "/Documentos/presupuesto.ods", 2400, 0)})
    restore_tree_add(*root, i);
  // Walks from the root through "/" and then one child per path part. For example, a sample of
  // "/p/muestra" gives rest "p/muestra/Documentos/", so the walk visits "p", "muestra" and
  // "Documentos". Each node left behind is marked expanded, and the loop ends once rest has no '/'
  // left. A missing child makes docs null.
  RestoreNode* docs = root;
  std::string rest = sample.substr(1) + "/Documentos/";
  docs = docs->Child("/");
  for (size_t cut; docs && (cut = rest.find('/')) != std::string::npos; rest = rest.substr(cut + 1)) {
    docs->Expanded = true;
    docs = docs->Child(rest.substr(0, cut));
  }
  root->Expanded = true;
  // The "Documentos" node must have data. It is marked loaded, as the comment above says it has
  // had its own listing, and then selected and expanded after rendering.
  if (!docs || !docs->Data) return false;
  docs->Data->Loaded = 1;
  g().views.ResDir.Selected = docs;
  form.Restore().Render(View::RestoreBrowser);
  form.Restore().ExpandNode(docs);
  // The destination picture shows the program's tmp folder revealed in DstDir and chosen, with its
  // label set.
  reveal(form.DstDir, program_path("tmp"));
  fsnav_choose_destination(form.DstDir, form.DstDirLabel);
  form.PageControl1->setCurrentWidget(form.TabSheet2);
  return save(form, folder, "restore-page");
}

// The filter dialog as it opens for a size filter.
bool save_filter_dialog(MainWindow& form, const QString& folder) {
  // The dialog is shown and given one round of events before its fields are set. The combo indices
  // and the value 100 give the size-filter state that is saved.
  TFilterSel& dialog = form.Definitions().FilterSel();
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

// Without an output folder, prints the usage and exits with code 2 before any Qt object exists.
[[noreturn]] void run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    std::exit(2);
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QApplication app(argc, argv);
  // Set after QApplication is created, since Qt sets the C locale from the environment at that
  // point. Numbers then format with '.'.
  std::setlocale(LC_NUMERIC, "C");
  install_spanish_language(app);
  install_ui_dispatcher();
  MainWindow form;
  QtWindowServices ws(form, running_headless());
  g().ws = &ws;
  // The argument count passed is 1, so start-up sees only the program name and not the output
  // folder.
  init_steps(1, argv, form);
  // A normal window state and a fixed size of 1032 by 746 make every main-window picture the same
  // size.
  form.setWindowState(Qt::WindowNoState);
  form.resize(1032, 746);
  int code = 1;
  // The pictures are taken from a 300 ms timer, so app.exec() is already running its event loop
  // when the first grab happens. code stays 1 unless every step succeeded.
  QTimer::singleShot(300, [&] {
    QDir().mkpath(folder);
    bool ok = save(form, folder, "main-window");
    ok &= save_pages(form, folder);
    ok &= save_log_history(form, folder);
    ok &= save_scheduler(form, folder);
    ok &= save_configuration(form, folder);
    ok &= save_definition_page(form, folder);
    ok &= save_restore_page(form, folder);
    ok &= save_filter_dialog(form, folder);
    ok &= save_dialogs(form, folder);
    form.OpenWizard();
    ok &= save(*form.Wizard()->Page(0), folder, "wizard-1");
    code = ok ? 0 : 1;
    // exit, not quit: quitting asks the windows to close, and the main window
    // refuses while the key store is usable.
    QCoreApplication::exit(code);
  });
  // After the loop returns, stdio is flushed and _Exit ends the process with code. No destructors
  // or atexit handlers run, including those of the static services and the heap globals.
  app.exec();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace
}  // namespace brisko

// The globals, session, job slots and the two services are installed before run, so start-up and
// the window find them. None of these objects is ever freed.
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
