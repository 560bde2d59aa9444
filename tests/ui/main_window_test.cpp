// The main window's control helpers: the command controls switched by name with
// the Cancelar exception, the layout rules that change what is seen, the status
// page, the antivirus controls, the notification-area icon and its fallback, and
// tree records owned by their nodes.
// Before any Qt header: the fixture has a member that Qt's keyword macros would eat.
#include "support/fixture.h"
// clang-format off
#include "ui/definitions_page.h"
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/restore_page.h"
// clang-format on

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/bdef.h"
#include "core/globals.h"
#include "core/job_requests.h"
#include "core/restore_tree.h"
#include "jobs/job_starter.h"
#include "support/fake_job_starter.h"
#include "support/qt_environment.h"
#include "support/recorder.h"
#include "ui/backup_command.h"
#include "ui/image_list.h"
#include "ui/qt_window_services.h"
#include "ui/tray_icon.h"
#include "ui/tree_records.h"
#include "ui/wrapping_tool_bar.h"

BRISKO_QT_TEST_APPLICATION("test_main_window");

namespace brisko::test {
namespace {

// The command controls, in the order they are switched.
const char* const kCommandControls[] = {
    "BDefV",           "FiltersView",     "SrcDir",          "SrcFiles",     "BDefL1",        "CheckBoxNod32_1",
    "ToolButton1",     "Modificar1",      "Copiadeseguridad1", "Restaurar1", "Actualizarprograma1",
    "ToolButton4",     "ToolButton5",     "ToolButton6",     "ToolButton19", "ToolButton15",  "ToolButton17",
    "ToolButton13",    "ToolButton22",    "BitBtn4",         "BitBtn11",     "BitBtn5",       "BitBtn8",
    "BitBtn9",         "BitBtn10",        "CheckBoxNod32_2", "CheckBoxNod32_3", "CheckBoxNod32_4", "HistorV",
    "DstDir",          "ResDir",          "ResFiles",        "BitBtn12",     "Asistente1",
};
// What stays usable while a job runs.
const char* const kAlwaysAvailable[] = {"Salir1",      "Apagaralterminarlacopia1", "Ayuda2",      "Acercade1",
                                        "ToolButton2", "ToolButton3",              "ToolButton7", "ToolButton11",
                                        "ToolButton14"};

std::optional<bool> enabled(const MainWindow& form, const char* name) {
  const QString n = QLatin1String(name);
  if (const QWidget* w = form.findChild<QWidget*>(n)) return w->isEnabled();
  if (const QAction* a = form.findChild<QAction*>(n)) return a->isEnabled();
  return std::nullopt;
}

TEST(MainWindow, CommandControlsSwitchedByNameWithTheCancelException) {
  Globals globals;  // no definitions object: nothing to reload
  services().globals = &globals;
  MainWindow form;
  QtWindowServices ws(form, false);
  for (const char* name : kCommandControls) ASSERT_TRUE(enabled(form, name).has_value()) << name << " is missing";

  form.ToolButton18->setEnabled(false);  // a worker switched it off for a while
  form.Restore().Panel1->show();
  ws.EnableMainControls(false, false);
  for (const char* name : kCommandControls) EXPECT_FALSE(*enabled(form, name)) << name;
  for (const char* name : kAlwaysAvailable) EXPECT_TRUE(*enabled(form, name)) << name;
  EXPECT_FALSE(form.ToolButton18->isEnabled()) << "switching off leaves Cancelar as it was";
  form.ToolButton18->setEnabled(true);
  ws.EnableMainControls(false, false);
  EXPECT_TRUE(form.ToolButton18->isEnabled());
  EXPECT_FALSE(form.Restore().Panel1->isHidden()) << "the wait panels stay while switched off";

  ws.EnableMainControls(true, true);
  for (const char* name : kCommandControls) EXPECT_TRUE(*enabled(form, name)) << name;
  EXPECT_TRUE(form.ToolButton18->isEnabled());
  EXPECT_TRUE(form.Restore().Panel1->isHidden());
  EXPECT_TRUE(form.Restore().Panel2->isHidden());
  services().globals = nullptr;
}

// A job switches the controls off, which moves the keyboard focus on to the next
// control still usable, a tool button. Switched on again, the focus goes back
// where the user left it, however often the job switched off in between; a place
// the user chose meanwhile is kept.
TEST(MainWindow, FocusGoesBackWhereItWasWhenTheControlsComeBack) {
  Globals globals;
  services().globals = &globals;
  MainWindow form;
  QtWindowServices ws(form, false);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  const struct {
    const char* name;
    QWidget* page;
    QWidget* focus;
    int switched_off;
    QWidget* chosen_meanwhile;
    QWidget* expected;
  } cases[] = {
      {"restore tree", form.Restore().TabSheet2, form.Restore().ResDir, 1, nullptr, form.Restore().ResDir},
      {"history list", form.Restore().TabSheet2, form.Restore().HistorV, 1, nullptr, form.Restore().HistorV},
      {"definition list", form.Definitions().TabSheet1, form.Definitions().BDefV, 1, nullptr,
       form.Definitions().BDefV},
      {"command, then worker", form.Restore().TabSheet2, form.Restore().ResDir, 2, nullptr, form.Restore().ResDir},
      {"maximum box, never off", form.Definitions().TabSheet1, form.MaxFull, 1, nullptr, form.MaxFull},
      {"user moved on", form.Restore().TabSheet2, form.Restore().ResDir, 1, form.MaxFull, form.MaxFull},
  };
  for (const auto& c : cases) {
    form.PageControl1->setCurrentWidget(c.page);
    QApplication::processEvents();
    c.focus->setFocus();
    ASSERT_EQ(form.focusWidget(), c.focus) << c.name;
    for (int i = 0; i < c.switched_off; ++i) ws.EnableMainControls(false, false);
    if (c.chosen_meanwhile) c.chosen_meanwhile->setFocus();
    ws.EnableMainControls(true, true);
    QApplication::processEvents();
    EXPECT_EQ(form.focusWidget(), c.expected)
        << c.name << ": focus on " << (form.focusWidget() ? form.focusWidget()->objectName().toStdString() : "nothing");
  }
  services().globals = nullptr;
}

// At or below 840 pixels the window takes its narrow form: two rows of tool
// buttons and a small definition box. Above, the bar keeps one row where its
// buttons fit (the sizes in between are the layout test's).
TEST(MainWindow, NarrowFormAtOrBelow840Pixels) {
  MainWindow form;
  form.show();
  struct Case {
    int width;
    bool narrow;
  } cases[] = {{1032, false}, {841, false}, {840, true}, {700, true}};
  QApplication::processEvents();
  // The rule reads the outer width, frame included.
  const int frame = form.frameGeometry().width() - form.width();
  for (const Case& c : cases) {
    form.resize(c.width - frame, 600);
    QApplication::processEvents();
    ASSERT_EQ(form.frameGeometry().width(), c.width);
    EXPECT_EQ(form.Narrow(), c.narrow) << c.width;
    if (c.narrow || c.width == 1032) {
      EXPECT_EQ(form.ToolBar1->Rows(), c.narrow ? 2 : 1) << c.width;
    }
    EXPECT_EQ(form.ToolBar1->RowOf(form.ToolButton1), 0);
    EXPECT_EQ(form.ToolBar1->RowOf(form.ToolButton22), form.ToolBar1->Rows() - 1) << "the last button";
    EXPECT_LT(form.ToolBar1->geometry().bottom(), form.PageControl1->geometry().top()) << "nothing overlaps";
    EXPECT_EQ(form.BDefL1->width() == 153, c.narrow) << "narrow keeps the definition box small";
  }
}

// The upper lists take the spare height of a tall page, the explorer and the
// restore browser that of a short one.
TEST(MainWindow, PageHeightChoosesWhichListsGrow) {
  MainWindow form;
  const DefinitionsPage& definition = form.Definitions();
  form.show();
  for (int height : {746, 560, 480}) {
    form.resize(1032, height);
    QApplication::processEvents();
    const int th = definition.TabSheet1->height();
    if (th > 380) {
      EXPECT_EQ(definition.SrcDir->height(), 257) << th;
      EXPECT_GT(definition.BDefV->height(), 64) << th;
    } else {
      EXPECT_EQ(definition.BDefV->height(), 64) << th;
      EXPECT_EQ(definition.FiltersView->height(), 64) << th;
    }
    if (th > 420) {
      EXPECT_EQ(form.Restore().ResDir->height(), 233) << th;
    } else {
      EXPECT_EQ(form.Restore().HistorV->height(), 64) << th;
    }
    EXPECT_LE(std::abs(definition.BDefV->width() - definition.FiltersView->width()), 1)
        << "content and filters share the width";
  }
}

TEST(MainWindow, AntivirusControlsFollowTheScanSwitch) {
  MainWindow form;
  form.ApplyNod32(0);
  const RestorePage& restore = form.Restore();
  QWidget* scan[] = {form.ToolButton22, form.CheckBoxNod32_1, restore.CheckBoxNod32_2, restore.CheckBoxNod32_3,
                     restore.CheckBoxNod32_4};
  for (QWidget* w : scan) EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
  form.show();
  form.resize(800, 600);  // the tool bar rearranged leaves the hidden button hidden
  QApplication::processEvents();
  EXPECT_TRUE(form.ToolButton22->isHidden());
  form.ApplyNod32(1);
  for (QWidget* w : scan) EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
}

TEST(MainWindow, StatusWindowBroughtToTheFront) {
  MainWindow form;
  form.ChooseLogControl(false);
  form.ShowDefinitionPage();
  form.Logs().RegWin->show();
  form.Logs().LogWinMEMO->hide();
  form.Logs().Label8->setText(QStringLiteral("REGISTROS CORRESPONDIENTES AL DIA: 2007/10/29"));
  form.Logs().HistorReg->setCurrentItem(form.Logs().HistorReg->topLevelItem(1));
  form.Logs().ShowStatusWindow();
  EXPECT_EQ(form.PageControl1->currentWidget(), form.Logs().TabSheet3);
  EXPECT_EQ(form.Logs().HistorReg->currentItem(), form.Logs().HistorReg->topLevelItem(0));
  EXPECT_EQ(form.Logs().Label8->text(), QStringLiteral("VENTANA DE ESTADO"));
  EXPECT_FALSE(form.Logs().LogWinMEMO->isHidden());
  EXPECT_TRUE(form.Logs().RegWin->isHidden());
}

// Every picture number the window uses shows a picture, and pictures that mean
// different things differ: a RAM disk is no CD, a link to a folder no error.
TEST(ImageList, EveryNumberHasItsOwnPicture) {
  const int used[] = {IMAGE_MY_PC,         IMAGE_NETWORK_ROOT, IMAGE_REMOVABLE,  IMAGE_FIXED,   IMAGE_CDROM,
                      IMAGE_RAMDISK,       IMAGE_NETWORK_DRIVE, IMAGE_FOLDER_CLOSED, IMAGE_FOLDER_OPENED,
                      IMAGE_PLAIN_FILE,    IMAGE_COPY,         IMAGE_UNUSABLE,   IMAGE_FOLDER_LINK, IMAGE_LOG_HISTORY,
                      IMAGE_DAY_LOG,       IMAGE_MAIL,         IMAGE_FILTER};
  auto look = [](int n) { return image_list_icon(n).pixmap(16, 16).toImage(); };
  for (int n : used) EXPECT_FALSE(image_list_icon(n).isNull()) << n;
  const std::pair<int, int> unlike[] = {{IMAGE_RAMDISK, IMAGE_CDROM},       {IMAGE_FOLDER_LINK, IMAGE_UNUSABLE},
                                        {IMAGE_MAIL, IMAGE_DAY_LOG},        {IMAGE_LOG_HISTORY, IMAGE_DAY_LOG},
                                        {IMAGE_COPY, IMAGE_FIXED},          {IMAGE_MAIL, IMAGE_UNUSABLE}};
  for (const auto& [a, b] : unlike) EXPECT_NE(look(a), look(b)) << a << " and " << b;
}

TEST(TrayIcon, WithoutANotificationAreaTheWindowMinimisesInstead) {
  MainWindow form;
  form.SetTrayAvailability([] { return false; });
  form.show();
  form.HideToTray();
  QApplication::processEvents();
  EXPECT_TRUE(form.isVisible()) << "the window is never lost";
  EXPECT_TRUE(form.isMinimized());
  EXPECT_FALSE(form.Tray().Visible());
}

TEST(TrayIcon, MenuRestoresAndCloses) {
  MainWindow form;
  int exit_code = -1;
  form.SetExitHandler([&](int code) { exit_code = code; });
  form.SetTrayAvailability([] { return true; });
  TrayIcon& tray = form.Tray();
  EXPECT_EQ(tray.Tip(), QStringLiteral("Brisko Copia Remota"));
  EXPECT_EQ(tray.Maximizar1->text(), QStringLiteral("Restaurar"));
  EXPECT_EQ(tray.Cerrar1->text(), QStringLiteral("Cerrar"));

  form.show();
  form.HideToTray();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(tray.Visible());

  tray.Maximizar1->trigger();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.isMaximized());
  EXPECT_FALSE(tray.Visible()) << "the icon goes when the window comes back";
  EXPECT_EQ(exit_code, -1);

  form.HideToTray();
  emit tray.RestoreRequested();  // a click or double click on the icon
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(tray.Visible());

  tray.Cerrar1->trigger();
  EXPECT_EQ(exit_code, 0);
}

struct Counted {
  explicit Counted(int* live) : live(live) { ++*live; }
  ~Counted() { --*live; }
  int* live;
};

TEST(TreeRecords, RecordsAreOwnedByTheirNodes) {
  int live = 0;
  auto node = [&](QTreeWidgetItem* parent) {
    auto* n = new RecordNode<Counted>(parent);
    n->SetData(std::make_unique<Counted>(&live));
    return n;
  };
  {
    QTreeWidget tree;
    auto* root = new RecordNode<Counted>(&tree);  // the copy's root has no record
    auto* a = node(root);
    auto* a1 = node(a);
    auto* b = node(root);
    ASSERT_EQ(live, 3);

    free_node_data_tree<Counted>(a1);  // no children: nothing
    EXPECT_EQ(live, 3);
    EXPECT_NE(a1->Data(), nullptr);

    free_node_data_tree<Counted>(a);
    EXPECT_EQ(live, 2);
    EXPECT_EQ(a1->Data(), nullptr) << "a freed record leaves no pointer behind";
    EXPECT_NE(a->Data(), nullptr) << "the node's own record stays";

    free_all_node_data<Counted>(&tree);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(a->Data(), nullptr);
    EXPECT_EQ(b->Data(), nullptr);

    node(b);
    node(node(root));
    EXPECT_EQ(live, 3);
  }
  EXPECT_EQ(live, 0) << "deleting the tree deletes what its nodes carried";
}

// "Completa" with an interrupted copy: the question closed without an answer
// starts nothing and holds nothing; a worker that cannot be started gives CS_OP
// and the controls back.
class BackupCommand : public ProgramFolderTest {};

TEST_F(BackupCommand, ClosedQuestionOrFailedStartLeavesNothingHeld) {
  install_ui_dispatcher();
  TBRDef def(&globals->views.BDefV, &globals->views.HistorV, &globals->views.BDefL1, &globals->views.FiltersView);
  def.PosPath = Path("copia.pos");
  write_file(def.PosPath, "resume");
  globals->current_bdef = &def;

  FakeJobStarter fake;
  services().starter = &fake;
  rec.QueueContinue(ContinueAnswer::Closed);
  EXPECT_FALSE(start_backup_command(JOB_FULL));
  EXPECT_TRUE(fake.backups.empty());
  EXPECT_FALSE(globals->CS_OP.Taken());
  EXPECT_TRUE(rec.Calls("enable").empty());

  rec.QueueContinue(ContinueAnswer::Continue);
  EXPECT_TRUE(start_backup_command(JOB_INCREMENTAL));
  ASSERT_EQ(fake.backups.size(), 1u);
  EXPECT_EQ(fake.backups[0].Operation, JOB_CONTINUE);
  EXPECT_EQ(fake.backups[0].NewCopyOperation, JOB_INCREMENTAL) << "made when nothing can be continued";
  rec.QueueContinue(ContinueAnswer::NewCopy);
  EXPECT_TRUE(start_backup_command(JOB_INCREMENTAL));
  EXPECT_EQ(fake.backups.back().Operation, JOB_INCREMENTAL);

  WorkerJobStarter no_workers{JobLaunchers{}};
  services().starter = &no_workers;
  rec.Clear();
  rec.QueueContinue(ContinueAnswer::NewCopy);
  EXPECT_FALSE(start_backup_command(JOB_FULL));
  EXPECT_FALSE(globals->CS_OP.Taken());
  auto enables = rec.Calls("enable");
  ASSERT_FALSE(enables.empty());
  EXPECT_EQ(enables.back().value, 1) << "the controls are switched on again";
  EXPECT_TRUE(rec.Calls("show").empty()) << "no status page for a job that never ran";

  globals->current_bdef = nullptr;
  services().starter = nullptr;
}

}  // namespace
}  // namespace brisko::test
