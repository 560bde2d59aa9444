// The main window's first activation: the key store opened by a typed or saved
// password, the missed runs shown once, the provisioning box, and the activations
// that must not start the sequence again (those that come back from the
// sequence's own dialogs); closing to the notification area or ending, Exit, the
// shut-down toggle and the quota line.
// Before any Qt header: the fixture has a member that Qt's keyword macros would eat.
#include "support/fixture.h"
// clang-format off
#include "ui/first_activation.h"
// clang-format on

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "codec/keystore_create.h"
#include "core/keystore.h"
#include "platform/thread.h"
#include "support/qt_environment.h"
#include "ui/definitions_page.h"
#include "ui/help_window.h"
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/qt_window_services.h"
#include "ui/restore_page.h"
#include "ui/scheduler_page.h"
#include "ui/support_page.h"
#include "ui/tray_icon.h"

BRISKO_QT_TEST_APPLICATION("test_first_activation");

namespace brisko::test {
namespace {

// True whenever stat succeeds, so any entry at the path counts; used to see whether the password
// file was written.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A recorder whose password question also plays the window being activated again
// while the dialog is up, as the dialog's own closing would.
class ReactivatingRecorder : public Recorder {
 public:
  // Before answering, plays the window losing focus to one of the program's own windows, coming
  // back and running the activation, so a sequence that started again from inside the dialog would
  // show up as an extra password call.
  PasswordAnswer AskAccessPassword() override {
    if (activation) {
      activation->OnDeactivated(false);
      activation->OnActivated();
      activation->Run();
    }
    return Recorder::AskAccessPassword();
  }
  // Set by the fixture once the activation exists; while it is null no reactivation is played.
  FirstActivation* activation = nullptr;
};

class FirstActivationTest : public ProgramFolderTest {
 protected:
  // The UI thread is marked before the activation is made; the three key store paths are relative
  // to the test folder, whose etc folder is created here.
  void SetUp() override {
    ProgramFolderTest::SetUp();
    Dispatcher::Instance().SetUiThread();
    services().ws = &asker;
    globals->cfg.LICENSE1 = "etc/license1.dat";
    globals->cfg.LICENSE2 = "etc/license2.dat";
    globals->cfg.LICENSE3 = "etc/license3.dat";
    mkdir(Path("etc").c_str(), 0755);
    install_key_positions();
    // The two callbacks only count how often the window is shown and laid out.
    activation.emplace([this] { ++shown; }, [this] { ++laid_out; });
    // Taken only after emplace, so the recorder reenters this same object.
    asker.activation = &*activation;
  }

  // With save_password the second path is given, so the store keeps the password and no question
  // is asked later; otherwise that path is empty. The password is "correcta".
  void MakeKeyStore(bool save_password) {
    std::string error;
    ASSERT_TRUE(create_key_store(Path("etc/license1.dat"), save_password ? Path("etc/license2.dat") : "",
                                 Path("etc/license3.dat"), 1, 1, false, "correcta", nullptr, &error))
        << error;
  }

  // An answer as if the dialog were confirmed with this password, with the save box as given.
  static PasswordAnswer Typed(const std::string& password, bool save = false) { return {true, password, save}; }

  ReactivatingRecorder asker;
  std::optional<FirstActivation> activation;
  int shown = 0;
  int laid_out = 0;
};

// The wrong password gives the one box and a second question; the right one with save writes
// license2.dat.
TEST_F(FirstActivationTest, WrongThenRightPasswordOpensTheStoreOnce) {
  MakeKeyStore(false);
  asker.QueuePassword(Typed("equivocada"));
  asker.QueuePassword(Typed("correcta", true));
  activation->OnActivated();

  EXPECT_TRUE(globals->key_store_unlocked);
  EXPECT_FALSE(globals->first_activation);
  EXPECT_EQ(asker.Calls("password").size(), 2u) << "asked twice, never from inside itself";
  ASSERT_EQ(asker.Boxes().size(), 1u);
  EXPECT_EQ(asker.Boxes()[0], "¡¡¡ Clave de acceso incorrecta !!!\n");
  EXPECT_TRUE(exists(Path("etc/license2.dat"))) << "Guardar clave";
  auto enables = asker.Calls("enable");
  // Controls are switched off first (value 0) and on at the end (value 1), with value2 0 for no
  // history reload.
  ASSERT_EQ(enables.size(), 2u);
  EXPECT_EQ(enables.front().value, 0);
  EXPECT_EQ(enables.back().value, 1);
  EXPECT_EQ(enables.back().value2, 0) << "no history reload";
  EXPECT_EQ(shown, 1);

  // Later activations find the sequence done.
  activation->OnDeactivated(true);
  // Even a return from another program asks nothing once the store is open.
  activation->OnActivated();
  EXPECT_EQ(asker.Calls("password").size(), 2u);
}

// Reactivations from the dialog closing or from the program's own windows leave the question
// unasked; only OnDeactivated(true) lets it be asked again.
TEST_F(FirstActivationTest, CancelledPasswordIsNotAskedAgainUntilTheUserComesBack) {
  MakeKeyStore(false);
  activation->OnActivated();  // the queue is empty: "Cancelar"
  EXPECT_FALSE(globals->key_store_unlocked);
  EXPECT_TRUE(globals->first_activation);
  EXPECT_EQ(asker.Calls("password").size(), 1u);
  EXPECT_EQ(asker.Calls("enable").back().value, 0) << "the controls stay off";

  // The window is activated again as the dialog closes: no second question.
  activation->OnActivated();
  EXPECT_EQ(asker.Calls("password").size(), 1u);
  activation->OnDeactivated(false);  // to another of the program's windows
  activation->OnActivated();
  EXPECT_EQ(asker.Calls("password").size(), 1u);

  // Back from another program: asked again.
  activation->OnDeactivated(true);
  asker.QueuePassword(Typed("correcta"));
  activation->OnActivated();
  EXPECT_EQ(asker.Calls("password").size(), 2u);
  EXPECT_TRUE(globals->key_store_unlocked);
  EXPECT_FALSE(exists(Path("etc/license2.dat"))) << "not saved unless asked";
  EXPECT_FALSE(globals->first_activation);
}

// The saved password opens the store with no question, and the pending missed runs are shown once
// with their child lines.
TEST_F(FirstActivationTest, SavedPasswordAndMissedRunsShownOnce) {
  MakeKeyStore(true);
  globals->missed_runs_pending = true;
  globals->missed_runs = {{"[2007/10/29 22:00:00] Fotos ", {"Copia COMPLETA"}}};
  activation->OnActivated();
  EXPECT_TRUE(globals->key_store_unlocked);
  EXPECT_TRUE(asker.Calls("password").empty());
  EXPECT_EQ(asker.Calls("missed").size(), 1u);
  ASSERT_EQ(asker.MissedRunsShown().size(), 1u);
  EXPECT_EQ(asker.MissedRunsShown()[0].children[0], "Copia COMPLETA");
  EXPECT_EQ(shown, 1);

  // Once from within the program and once from outside: neither shows the events again.
  for (bool outside : {false, true}) {
    activation->OnDeactivated(outside);
    activation->OnActivated();
  }
  EXPECT_EQ(asker.Calls("missed").size(), 1u) << "one events dialog per run";
}

// With no store files there is one box naming the server's add-user command, first_activation
// stays set, and nothing is created in etc.
TEST_F(FirstActivationTest, MissingKeyStoreSaysHowAnAccountIsMadeAndLeavesTheFilesAlone) {
  activation->OnActivated();
  ASSERT_EQ(asker.Boxes().size(), 1u);
  EXPECT_NE(asker.Boxes()[0].find("brisko-server add-user"), std::string::npos) << asker.Boxes()[0];
  EXPECT_TRUE(globals->first_activation);
  EXPECT_EQ(shown, 1);
  for (const char* f : {"etc/license1.dat", "etc/license2.dat", "etc/license3.dat"}) EXPECT_FALSE(exists(Path(f)));
  // The box closing gives the window back: no second box.
  activation->OnActivated();
  EXPECT_EQ(asker.Boxes().size(), 1u);
}

class MainWindowFrameTest : public FirstActivationTest {};

// For each tray setting with the store open, close() is refused: with a tray the window hides and
// the icon shows, then RestoreFromTray brings it back for the next round; without one the window
// is minimised.
TEST_F(MainWindowFrameTest, ClosingGoesToTheNotificationAreaOnlyWithAnOpenStore) {
  MainWindow form;
  form.SetExitHandler([](int) {});
  for (bool tray : {true, false}) {
    form.SetTrayAvailability([tray] { return tray; });
    globals->key_store_unlocked = true;
    form.show();
    QApplication::processEvents();
    EXPECT_FALSE(form.close()) << "the program runs on";
    if (tray) {
      EXPECT_FALSE(form.isVisible());
      EXPECT_TRUE(form.Tray().Visible());
      form.RestoreFromTray();
    } else {
      EXPECT_TRUE(form.isVisible()) << "no notification area: minimised, never lost";
      EXPECT_TRUE(form.isMinimized());
      EXPECT_FALSE(form.Tray().Visible());
    }
  }
  // With the store never unlocked, close() is accepted.
  globals->key_store_unlocked = false;
  form.showNormal();
  EXPECT_TRUE(form.close()) << "never unlocked, nothing saved: the program ends";
  EXPECT_FALSE(form.isVisible());
}

// The check mark is the views' flag, which the workers read on the window's
// thread; a worker that clears it after the shut-down shows it cleared.
TEST_F(MainWindowFrameTest, ShutDownToggleIsTheFlagTheWorkersRead) {
  // A real QtWindowServices over the form, so ViewChanged and status panels reach the widgets.
  install_ui_dispatcher();
  MainWindow form;
  QtWindowServices ws(form, false);
  services().ws = &ws;
  EXPECT_FALSE(form.Apagaralterminarlacopia1->isChecked());
  form.Apagaralterminarlacopia1->trigger();
  bool seen = false;
  std::atomic<bool> done{false};
  // The main thread pumps events in 10 ms steps until the worker is done, since each Synchronize
  // needs the window's thread to run it.
  std::thread worker([&] {
    TThread::Synchronize([&] { seen = g().views.Apagaralterminarlacopia1.checked; });
    TThread::Synchronize([] {
      g().views.Apagaralterminarlacopia1.checked = false;
      services().ws->ViewChanged(View::ShutdownItem);
    });
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(form.Apagaralterminarlacopia1->isChecked());
  // Two more clicks go unchecked, checked, unchecked, ending on false.
  form.Apagaralterminarlacopia1->trigger();
  form.Apagaralterminarlacopia1->trigger();
  EXPECT_FALSE(globals->views.Apagaralterminarlacopia1.checked) << "each click inverts it";
  services().ws = &asker;
}

TEST_F(MainWindowFrameTest, QuotaLineBeforeAndAfterALogin) {
  install_ui_dispatcher();
  MainWindow form;
  QtWindowServices ws(form, false);
  services().ws = &ws;
  // Before any login the quota line shows question marks.
  EXPECT_EQ(form.Panel(PANEL_QUOTA), QStringLiteral("Cuota: ???? ?? | Disponible: ???? ??"));
  // The login's worker hands the line over to the window's thread.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    TThread::Synchronize([] { services().ws->SetStatusPanel(PANEL_QUOTA, "Cuota: 5.00 MB | Disponible: 3.00 MB"); });
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_EQ(form.Panel(PANEL_QUOTA), QStringLiteral("Cuota: 5.00 MB | Disponible: 3.00 MB"));
  services().ws = &asker;
}

// Filtros sets filters_tab; the mailing list is read one address per line with CRLF or LF ends,
// and a 300-character address is kept whole.
TEST_F(MainWindowFrameTest, ConfigurationOpensOnTheFilterTabOnlyFromFiltros) {
  globals->cfg.MAILINGLIST_FILE = "etc/mailinglist.txt";
  const std::string long_address = std::string(300, 'a') + "@ejemplo.es";
  write_file(Path("etc/mailinglist.txt"), "uno@ejemplo.es\r\ndos@ejemplo.es\n" + long_address + "\n");
  MainWindow form;
  ConfigurationOpener& opener = form.Configuration();

  form.ToolButton13->click();  // "Filtros"
  EXPECT_TRUE(opener.Last().filters_tab);
  EXPECT_EQ(opener.Last().mail_list,
            (std::vector<std::string>{"uno@ejemplo.es", "dos@ejemplo.es", long_address}));
  form.ToolButton1->click();  // "Configuración"
  EXPECT_FALSE(opener.Last().filters_tab);
  form.ToolButton13->click();
  ASSERT_EQ(unlink(Path("etc/mailinglist.txt").c_str()), 0);
  // Four openings in all: Filtros, Configuración, Filtros, then Modificar1 with the list file
  // removed.
  form.Modificar1->trigger();
  EXPECT_FALSE(opener.Last().filters_tab) << "a flag left set by Filtros is cleared";
  EXPECT_TRUE(opener.Last().mail_list.empty()) << "a missing list gives no rows and no box";
  EXPECT_EQ(opener.Opened(), 4);
  EXPECT_TRUE(asker.Boxes().empty());
}

// Each button must bring its own tab forward, checked in this order so that each click changes the
// page.
TEST_F(MainWindowFrameTest, PageButtonsHelpAndAbout) {
  MainWindow form;
  const std::pair<QToolButton*, QWidget*> buttons[] = {{form.ToolButton3, form.Scheduler().TabSheet4},
                                                       {form.ToolButton7, form.Restore().TabSheet2},
                                                       {form.ToolButton11, form.Logs().TabSheet3},
                                                       {form.ToolButton14, form.Support().TabSheet5},
                                                       {form.ToolButton2, form.Definitions().TabSheet1}};
  for (const auto& [button, page] : buttons) {
    button->click();
    EXPECT_EQ(form.PageControl1->currentWidget(), page) << button->text().toStdString();
  }

  // With no help file the box names help/KVT.HLP; once the file is copied from the source tree,
  // the help window opens with its text.
  form.Ayuda2->trigger();
  ASSERT_EQ(asker.Boxes().size(), 1u) << "no help document in the folder";
  EXPECT_NE(asker.Boxes()[0].find("help/KVT.HLP"), std::string::npos);
  mkdir(Path("help").c_str(), 0755);
  write_file(Path("help/KVT.HLP"), read_file(std::string(BRISKO_SOURCE_DIR) + "/help/KVT.HLP"));
  form.Ayuda2->trigger();
  ASSERT_NE(form.Help(), nullptr);
  EXPECT_TRUE(form.Help()->isVisible());
  EXPECT_TRUE(form.Help()->Browser->toPlainText().contains(QStringLiteral("área de notificación")));

  form.Acercade1->trigger();
  EXPECT_EQ(asker.Calls("about").size(), 1u);
}

// The body runs in a child process, and the threadsafe style starts that child afresh; Salir1 must
// end it with status 0 before the _Exit(7) is reached.
TEST(MainWindowExit, ExitEndsTheProgramWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MainWindow form;
        form.show();
        form.Salir1->trigger();
        std::_Exit(7);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brisko::test
