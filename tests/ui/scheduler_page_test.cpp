// The scheduler page: how its boxes enable and exclude one another (set by a click
// or by the program), a weekly schedule applied, read back and shown again with the
// queue of next runs, the registration run of a new definition, and the refusals
// without a definition.
// Before any Qt header: the fixture has a member that Qt's keyword macros would eat.
#include "support/fixture.h"
// clang-format off
#include "ui/main_window.h"
// clang-format on

#include <QCalendarWidget>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/cfg_format.h"
#include "codec/sched_time.h"
#include "core/bdef.h"
#include "platform/little_endian.h"
#include "support/fake_clock.h"
#include "support/fake_job_starter.h"
#include "support/qt_environment.h"
#include "support/time_zone.h"
#include "ui/scheduler_page.h"

BRISKO_QT_TEST_APPLICATION("test_scheduler_page");

namespace brisko::test {
namespace {

std::time_t utc(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return timegm(&tm);
}

double at(int h, int mi) { return time_value({h, mi, 0}); }

// The recorder, with the views shown on the page as the window would show them.
class PageServices : public Recorder {
 public:
  explicit PageServices(SchedulerPage& page) : page_(page) {}
  void ViewChanged(View view) override {
    Recorder::ViewChanged(view);
    if (view == View::Schedule) page_.ShowSchedule();
    if (view == View::ScheduleQueue) page_.ShowQueue();
  }

 private:
  SchedulerPage& page_;
};

class SchedulerPageTest : public ProgramFolderTest {
 protected:
  ZoneGuard zone_{"UTC"};
  FakeClock clock_{utc(2007, 10, 29, 9, 0)};  // a Monday
  struct CountingScheduler : SchedulerControl {
    int stops = 0, starts = 0;
    void Stop() override { ++stops; }
    void Start() override { ++starts; }
  } scheduler;
  FakeJobStarter starter;
  MainWindow form;
  SchedulerPage& page = form.Scheduler();
  PageServices ws{page};

  void SetUp() override {
    ProgramFolderTest::SetUp();
    write_default_cfg(dir);
    ASSERT_EQ(cfg_read(Path("etc/QuelvoCLI.cfg"), globals->cfg), "");
    mkdir(Path("etc/bdef").c_str(), 0755);
    services().ws = &ws;
    services().scheduler = &scheduler;
    services().starter = &starter;
  }
  void ListDefinition(const std::string& name, uint32_t id) {
    write_file(Path("etc/bdef/bdef"), name + "\n" + u32le(id) + u32le(1));
    write_file(Path("etc/bdef/" + name + ".backups"), "");
  }
  void MakeBdef() {
    auto& v = globals->views;
    delete globals->current_bdef;
    globals->current_bdef = new TBRDef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
  }
  SchedulerPage::DayControls& Day(int d) { return page.weekday_controls[static_cast<size_t>(d)]; }
  QCheckBox* MonthBox(bool full, int n) { return page.month_day_boxes[static_cast<size_t>(n - 1 + (full ? 0 : 31))]; }
  std::vector<std::string> QueueTexts() {
    std::vector<std::string> out;
    for (int i = 0; i < page.SchedQueueView->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = page.SchedQueueView->topLevelItem(i);
      std::string line = item->text(0).toStdString();
      for (int c = 0; c < item->childCount(); ++c) line += " | " + item->child(c)->text(0).toStdString();
      EXPECT_TRUE(item->childCount() == 0 || item->isExpanded()) << line;
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(SchedulerPageTest, EnableBoxesSwitchTheirGroupsWhoeverSetsThem) {
  // One-off and week days: checking enables the group with "Incremental" alone
  // checked; unchecking disables it and clears all three.
  struct Group {
    const char* what;
    QCheckBox* enable;
    std::vector<QWidget*> controls;
    QRadioButton* full;
    QRadioButton* incr;
    QCheckBox* shut;
  };
  std::vector<Group> groups = {
      {"Puntual", page.SchdPuntualEnable,
       {page.SchdPuntualDate, page.SchdPuntualTime, page.SchdPuntualFull, page.SchdPuntualIncr,
        page.SchdPuntualShutDown},
       page.SchdPuntualFull, page.SchdPuntualIncr, page.SchdPuntualShutDown},
      {"Martes", Day(2).Enable, {Day(2).Time, Day(2).Full, Day(2).Incr, Day(2).ShutDown}, Day(2).Full, Day(2).Incr,
       Day(2).ShutDown},
  };
  ASSERT_EQ(form.findChild<QCheckBox*>(QStringLiteral("SchdMartesEnable")), Day(2).Enable);
  for (const Group& g : groups) {
    for (QWidget* w : g.controls) EXPECT_FALSE(w->isEnabled()) << g.what;
    g.enable->click();
    for (QWidget* w : g.controls) EXPECT_TRUE(w->isEnabled()) << g.what;
    EXPECT_FALSE(g.full->isChecked()) << g.what;
    EXPECT_TRUE(g.incr->isChecked()) << g.what;
    EXPECT_FALSE(g.shut->isChecked()) << g.what;
    g.full->click();
    g.shut->click();
    g.enable->setChecked(false);  // the program, not a click
    for (QWidget* w : g.controls) EXPECT_FALSE(w->isEnabled()) << g.what;
    EXPECT_FALSE(g.full->isChecked() || g.incr->isChecked() || g.shut->isChecked()) << g.what;
  }

  // Month days: a day is a full or an incremental run, never both.
  page.SchdMensualEnable->click();
  MonthBox(false, 15)->click();
  MonthBox(true, 15)->click();
  EXPECT_TRUE(MonthBox(true, 15)->isChecked());
  EXPECT_FALSE(MonthBox(false, 15)->isChecked());
  MonthBox(false, 15)->setChecked(true);
  EXPECT_FALSE(MonthBox(true, 15)->isChecked());
  MonthBox(false, 15)->click();  // unchecking changes nothing else
  EXPECT_FALSE(MonthBox(true, 15)->isChecked());
  MonthBox(true, 3)->click();
  // The monthly "Habilitar" switches the group but keeps its day boxes' states.
  page.SchdMensualEnable->click();
  EXPECT_TRUE(MonthBox(true, 3)->isChecked());
  for (QCheckBox* b : page.month_day_boxes) EXPECT_FALSE(b->isEnabled());
  EXPECT_FALSE(page.SchdTimerFull->isEnabled() || page.SchdTimerIncr->isEnabled() ||
               page.ShutDownFull->isEnabled() || page.ShutDownIncr->isEnabled());
  page.SchdMensualEnable->click();
  for (QCheckBox* b : page.month_day_boxes) EXPECT_TRUE(b->isEnabled());
  EXPECT_TRUE(MonthBox(true, 3)->isChecked());
  // Every edit is in the views' record at once.
  EXPECT_EQ(globals->views.SchedulePage.shown, page.Read());
  EXPECT_TRUE(globals->views.SchedulePage.shown.FullDay[2]);
}

TEST_F(SchedulerPageTest, ShownRecordKeepsItsValuesOverTheEnableHandlers) {
  ScheduleRecord r;
  r.OnceEnabled = 1;
  r.OnceDate = date_value({2007, 11, 20});
  r.OnceTime = at(23, 30);
  r.OnceFull = 1;
  r.OnceShutDown = 1;
  r.DayEnabled[4] = 1;  // Thursday, full copy
  r.DayTime[4] = at(7, 45);
  r.DayFull[4] = 1;
  r.MonthlyEnabled = 1;
  r.FullDay[14] = 1;
  r.IncrDay[14] = 1;  // both: queued as a full copy, so shown as one
  r.IncrDay[0] = 1;
  globals->views.SchedulePage.shown = r;
  page.ShowSchedule();
  EXPECT_EQ(page.SchdPuntualDate->selectedDate(), QDate(2007, 11, 20));
  EXPECT_EQ(page.SchdPuntualTime->time(), QTime(23, 30));
  EXPECT_TRUE(page.SchdPuntualFull->isChecked());
  EXPECT_FALSE(page.SchdPuntualIncr->isChecked());
  EXPECT_TRUE(page.SchdPuntualShutDown->isChecked());
  EXPECT_TRUE(Day(4).Full->isChecked() && Day(4).Time->isEnabled());
  EXPECT_EQ(Day(4).Time->time(), QTime(7, 45));
  EXPECT_FALSE(Day(3).Time->isEnabled());
  EXPECT_TRUE(MonthBox(true, 15)->isChecked());
  EXPECT_FALSE(MonthBox(false, 15)->isChecked());
  EXPECT_TRUE(MonthBox(false, 1)->isChecked());
  ScheduleRecord back = r;
  back.IncrDay[14] = 0;
  EXPECT_EQ(page.Read(), back);
  EXPECT_EQ(globals->views.SchedulePage.shown, r) << "showing a record does not write the record";
}

TEST_F(SchedulerPageTest, WeeklyScheduleAppliedReadBackAndQueuedInOrder) {
  ListDefinition("Fotos", 5);
  MakeBdef();
  Day(2).Enable->click();  // Tuesday 21:15, full copy, shut down after
  Day(2).Time->setTime(QTime(21, 15));
  Day(2).Full->click();
  Day(2).ShutDown->click();
  Day(1).Enable->click();  // Monday 08:00, already past today
  Day(1).Time->setTime(QTime(8, 0));
  Day(4).Enable->click();  // Thursday 10:00
  Day(4).Time->setTime(QTime(10, 0));
  const ScheduleRecord edited = page.Read();

  form.Scheduler().BitBtn4->click();
  const std::string stored = read_file(Path("etc/bdef/Fotos.sched"));
  EXPECT_EQ(stored, encode_schedule(edited));
  EXPECT_EQ(scheduler.stops, 1);
  EXPECT_EQ(scheduler.starts, 1);
  EXPECT_TRUE(starter.Calls().empty()) << "a registered definition needs no server exchange";
  EXPECT_EQ(QueueTexts(), (std::vector<std::string>{
                              "[2007/10/30 21:15:00] Fotos | Copia COMPLETA | Apagar ordenador",
                              "[2007/11/01 10:00:00] Fotos | Copia incremental",
                              "[2007/11/05 08:00:00] Fotos | Copia incremental",
                          }));

  // Unsaved edits go with "Cancelar Cambios"; the file's schedule comes back.
  Day(2).Enable->click();
  Day(6).Enable->click();
  form.Scheduler().BitBtn11->click();
  EXPECT_EQ(page.Read(), edited);
  EXPECT_TRUE(Day(2).Full->isChecked() && Day(2).ShutDown->isChecked() && Day(2).Time->isEnabled());
  EXPECT_FALSE(Day(6).Enable->isChecked());

  // A new start reads it from the file and shows it again.
  Day(2).Enable->click();
  MakeBdef();
  EXPECT_EQ(page.Read(), edited);
  EXPECT_EQ(Day(2).Time->time(), QTime(21, 15));
}

TEST_F(SchedulerPageTest, NewDefinitionIsRegisteredByTheSyncRunAndNothingWithoutDefinitions) {
  MakeBdef();  // no definitions yet
  form.Scheduler().BitBtn4->click();
  form.Scheduler().BitBtn11->click();
  EXPECT_EQ(ws.Boxes(), (std::vector<std::string>{"No existen definiciones de copia de seguridad.\n",
                                                    "No existen definiciones de copia de seguridad.\n"}));
  EXPECT_TRUE(starter.Calls().empty());

  ListDefinition("Nueva", 0);
  MakeBdef();
  Day(0).Enable->click();
  form.Scheduler().BitBtn4->click();
  EXPECT_EQ(read_file(Path("etc/bdef/Nueva.sched")), encode_schedule(page.Read()));
  EXPECT_EQ(starter.Calls(), std::vector<std::string>{"sync"});
  EXPECT_EQ(ws.Calls("show").size(), 1u) << "the status page is shown";
  EXPECT_EQ(scheduler.stops, 0) << "the registration run rebuilds the queue when it ends";

  // A refused start shows nothing.
  starter.accept = false;
  form.Scheduler().BitBtn4->click();
  EXPECT_EQ(ws.Calls("show").size(), 1u);
}

}  // namespace
}  // namespace brisko::test
