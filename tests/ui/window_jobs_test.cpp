// Jobs started from the main window against the real server in this process: a
// full copy, an incremental one, a run cancelled with "Cancelar" and continued,
// with the command controls off while each runs and on after; then the restore
// page lists the copies, browses one, restores a folder into a new destination
// and chosen files byte for byte, and deletes a full copy; an update check leaves
// what the restore page shows as it was; after every kind of job the keyboard focus
// is back on the control that started it.
#include "jobs/server_fixture.h"
// clang-format off
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/support_page.h"
// clang-format on

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "core/folders.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "support/fake_shutdown.h"
#include "support/qt_environment.h"
#include "ui/job_commands.h"
#include "ui/qt_window_services.h"
#include "ui/restore_page.h"

BRISKO_QT_TEST_APPLICATION("test_window_jobs");

namespace brisko::test {
namespace {

// The Qt window's services with a person who answers at once: Stop to the cancel
// question, Continue to the interrupted copy, Yes to a deletion.
class AnsweringWindow : public QtWindowServices {
 public:
  AnsweringWindow(MainWindow& form) : QtWindowServices(form, false), form_(form) {}

  void StatusInsert(const std::string& prefix, const std::string& text, TColor colour) override {
    QtWindowServices::StatusInsert(prefix, text, colour);
    status += prefix + text;
    const bool off = !form_.ToolButton15->isEnabled() && !form_.Restore().HistorV->isEnabled() &&
                     !form_.Support().BitBtn12->isEnabled();
    if (off) seen_off = true;
    if (during && off) std::exchange(during, nullptr)();
    if (trigger.empty() || fired || text.find(trigger) == std::string::npos) return;
    fired = true;
    form_.ToolButton18->click();
  }
  void InfoBox(const std::string& text) override { boxes.push_back(text); }
  // With real_boxes the box is the program's own, answered "Sí" from the keyboard.
  bool Confirm(const std::string& caption, const std::string& text) override {
    if (!real_boxes) return true;
    QTimer::singleShot(0, [] {
      QWidget* box = QApplication::activeModalWidget();
      if (!box) return;
      for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Sí")) QTest::keyClick(b, Qt::Key_Space);
    });
    return QtWindowServices::Confirm(caption, text);
  }
  CancelAnswer AskCancelTask() override {
    ++cancel_questions;
    return CancelAnswer::Stop;
  }
  ContinueAnswer AskContinueBackup() override { return ContinueAnswer::Continue; }
  OverwriteAnswer AskOverwrite() override { return OverwriteAnswer::YesToAll; }

  bool Shown(const std::string& text) const { return status.find(text) != std::string::npos; }

  std::string status;
  std::vector<std::string> boxes;
  std::string trigger;
  bool fired = false;
  // Done once, at the first status line while the controls are off.
  std::function<void()> during;
  bool real_boxes = false;
  int cancel_questions = 0;
  bool seen_off = false;

 private:
  MainWindow& form_;
};

class WindowJobs : public BackupServerTest {
 protected:
  WindowJobs() { relay_mail = true; }
  void SetUp() override {
    BackupServerTest::SetUp();
    if (HasFatalFailure()) return;
    install_ui_dispatcher();
    mkdir(Path("tmp").c_str(), 0755);
    shutdown_.emplace();
    form_ = std::make_unique<MainWindow>();
    window_ = std::make_unique<AnsweringWindow>(*form_);
    services().ws = window_.get();
    services().starter = &starter_;
    form_->show();
    def_->LoadHistory();
  }
  void TearDown() override {
    WaitIdle();
    services().starter = nullptr;
    services().ws = &rec;
    window_.reset();
    form_.reset();
    shutdown_.reset();
    BackupServerTest::TearDown();
  }

  static bool Busy() {
    return g().CS_OP.Taken() || job_slots().CheckCancel() != CancelCheck::NothingRunning;
  }
  // Serves the window while the job runs, until everything is given back.
  void WaitIdle() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (Busy()) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the job never ended:\n" << window_->status;
    }
    QApplication::processEvents();
  }
  // A click on a tool button, then the job to its end.
  void Run(QToolButton* button) {
    window_->status.clear();
    window_->seen_off = false;
    button->click();
    EXPECT_TRUE(g().CS_OP.Taken()) << "the job started";
    WaitIdle();
    EXPECT_TRUE(window_->seen_off) << "the controls are off while the job runs";
    EXPECT_TRUE(form_->ToolButton15->isEnabled() && form_->Restore().HistorV->isEnabled() &&
                form_->ToolButton18->isEnabled())
        << "and on after it";
  }
  std::string Name(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "f%03d", i);
    return buf;
  }
  std::vector<BackupRecord> History() { return read_history(def_->BackupsPath).records; }
  void AddData() {
    ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
    def_->Select();
  }

  RestorePage& Page() { return form_->Restore(); }
  RestoreNode* Root() { return g().views.ResDir.Roots.empty() ? nullptr : g().views.ResDir.Roots[0].get(); }
  // The node of a local folder below the copy's root.
  RestoreNode* NodeOf(const std::string& folder) {
    RestoreNode* at = Root() ? Root()->Child("/") : nullptr;
    std::string rest = folder.substr(1);
    for (size_t cut; at && (cut = rest.find('/')) != std::string::npos; rest = rest.substr(cut + 1))
      at = at->Child(rest.substr(0, cut));
    return at;
  }
  void ClickHistory(int row) {
    Page().HistorV->clearSelection();
    Page().HistorV->topLevelItem(row)->setSelected(true);
    Page().HistoryClick();
  }
  // A click on the node, reached as the user reaches it: through its ancestors,
  // opened by their arrows.
  void Expand(RestoreNode* node) {
    ASSERT_NE(node, nullptr);
    for (RestoreNode* up = node->Parent; up; up = up->Parent)
      if (!up->Expanded) Page().ResDir->expandItem(Page().ItemOf(up));
    WaitIdle();
    Q_EMIT Page().ResDir->itemClicked(Page().ItemOf(node), 0);
    WaitIdle();
  }

  std::optional<FakeShutdownGuard> shutdown_;
  std::unique_ptr<MainWindow> form_;
  std::unique_ptr<AnsweringWindow> window_;
  WorkerJobStarter starter_{program_job_launchers()};
};

TEST_F(WindowJobs, FullIncrementalCancelledAndContinued) {
  // Two blocks of names: the cancel lands in the first.
  constexpr int N = 70;
  for (int i = 0; i < N; ++i) Write(Name(i), pattern(3000 + i, i));
  AddData();

  Run(form_->ToolButton15);
  ASSERT_TRUE(window_->Shown("COPIA DE SEGURIDAD COMPLETA CONCLUIDA >>>")) << window_->status;
  Write(Name(10), "changed");
  Run(form_->ToolButton17);
  ASSERT_TRUE(window_->Shown("COPIA DE SEGURIDAD INCREMENTAL CONCLUIDA >>>")) << window_->status;
  auto h = History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].Type, 1);
  EXPECT_EQ(h[1].Type, 2);
  EXPECT_EQ(Content(Stored()[Data(Name(10))]), "changed");
  EXPECT_EQ(Page().HistorV->topLevelItemCount(), 3) << "the history shown again after the run";

  for (int i = 0; i < N; ++i) Write(Name(i), pattern(2000 + i, 1000 + i));
  window_->trigger = "Enviando bloque";
  Run(form_->ToolButton17);
  EXPECT_EQ(window_->cancel_questions, 1);
  ASSERT_TRUE(window_->Shown("CANCELADA POR EL USUARIO")) << window_->status;
  EXPECT_TRUE(file_exists(def_->PosPath));

  window_->trigger.clear();
  Run(form_->ToolButton17);
  ASSERT_TRUE(window_->Shown("COPIA DE SEGURIDAD CONCLUIDA >>>")) << window_->status;
  EXPECT_TRUE(window_->Shown("CONTINUANDO COPIA DE SEGURIDAD >>>")) << window_->status;
  h = History();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[2].Interrupted, 0);
  EXPECT_FALSE(file_exists(def_->PosPath));
  std::vector<std::string> files;
  for (int i = 0; i < N; ++i) files.push_back(Name(i));
  ExpectStoredAsLocal(Stored(), files, {""});
  EXPECT_TRUE(window_->boxes.empty());
}

TEST_F(WindowJobs, RestorePageListsRestoresAndDeletes) {
  mkdir(Data("docs").c_str(), 0755);
  mkdir(Data("docs/sub").c_str(), 0755);
  Write("docs/a.txt", pattern(5000, 1));
  Write("docs/b.bin", pattern(70000, 2));
  Write("docs/sub/c.txt", "c");
  Write("other.txt", "other");
  AddData();
  Run(form_->ToolButton15);
  Write("docs/a.txt", "second");
  Run(form_->ToolButton15);
  ASSERT_EQ(History().size(), 2u);
  ASSERT_EQ(Page().HistorV->topLevelItemCount(), 4) << "two full copies, each with its separator";
  EXPECT_EQ(Page().HistorV->topLevelItem(0)->text(3), QStringLiteral("COMPLETA"));

  // The older copy: its root, then the definition's folder, then docs/.
  ClickHistory(2);
  ASSERT_NE(Root(), nullptr);
  EXPECT_EQ(Root()->Text.rfind("Copia COMPLETA: [", 0), 0u) << Root()->Text;
  Expand(Root());
  ASSERT_NE(NodeOf(Data("")), nullptr) << window_->status;
  Expand(NodeOf(Data("")));
  RestoreNode* docs = NodeOf(Data("docs/"));
  ASSERT_NE(docs, nullptr) << window_->status;
  EXPECT_NE(docs->Child("-"), nullptr);

  // The folder, into a new destination.
  mkdir(Path("nueva").c_str(), 0755);
  g().restore_destination = Path("nueva/");
  Page().ResDir->setCurrentItem(Page().ItemOf(docs));
  window_->status.clear();
  ASSERT_TRUE(Page().RestoreDirectory());
  WaitIdle();
  ASSERT_TRUE(window_->Shown("<<< RESTAURACION DE ARCHIVOS CONCLUIDA")) << window_->status;
  const std::string out = Path("nueva") + Data("docs/");
  EXPECT_TRUE(read_file(out + "a.txt") == pattern(5000, 1)) << "the older copy's bytes";
  EXPECT_TRUE(read_file(out + "b.bin") == pattern(70000, 2));
  EXPECT_EQ(read_file(out + "sub/c.txt"), "c");
  EXPECT_NE(access((Path("nueva") + Data("other.txt")).c_str(), F_OK), 0);

  // Chosen files only: b.bin of docs/, listed first, which brings the restore page
  // back from the status page the restore showed.
  ASSERT_EQ(form_->Pages()->currentWidget(), form_->Logs().TabSheet3);
  Expand(docs);
  EXPECT_EQ(form_->Pages()->currentWidget(), Page().TabSheet2);
  ASSERT_EQ(Page().ResFiles->topLevelItemCount(), 2) << window_->status;
  for (int i = 0; i < Page().ResFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = Page().ResFiles->topLevelItem(i);
    row->setSelected(row->text(0) == QStringLiteral("b.bin"));
  }
  mkdir(Path("elegidos").c_str(), 0755);
  g().restore_destination = Path("elegidos/");
  window_->status.clear();
  ASSERT_TRUE(Page().RestoreFiles());
  WaitIdle();
  ASSERT_TRUE(window_->Shown("<<< RESTAURACION DE ARCHIVOS CONCLUIDA")) << window_->status;
  EXPECT_TRUE(read_file(Path("elegidos") + Data("docs/b.bin")) == pattern(70000, 2));
  EXPECT_NE(access((Path("elegidos") + Data("docs/a.txt")).c_str(), F_OK), 0);

  // The older full copy goes from the server and the history.
  const BackupRecord older = History()[0];
  ClickHistory(2);
  window_->status.clear();
  ASSERT_TRUE(Page().DeleteCopy());
  WaitIdle();
  auto h = History();
  ASSERT_EQ(h.size(), 1u) << window_->status;
  EXPECT_NE(h[0].BackupId, older.BackupId);
  EXPECT_TRUE(server_->Index().VersionsOf(older.BackupId).empty());
  EXPECT_EQ(form_->Restore().HistorV->topLevelItemCount(), 2);
  EXPECT_TRUE(window_->boxes.empty());
}

// The update check comes a minute after start and then daily, whatever the user is
// doing: it must not take away the copy chosen on the restore page nor its tree.
TEST_F(WindowJobs, AnUpdateCheckKeepsTheRestorePageAsItWas) {
  Write("a.txt", "a");
  Write("b.txt", "b");
  AddData();
  Run(form_->ToolButton15);
  ASSERT_EQ(Page().HistorV->topLevelItemCount(), 2) << window_->status;
  ClickHistory(0);
  Expand(Root());
  RestoreNode* folder = NodeOf(Data(""));
  ASSERT_NE(folder, nullptr) << window_->status;
  Expand(folder);
  ASSERT_EQ(Page().ResFiles->topLevelItemCount(), 2) << window_->status;
  Page().ResFiles->topLevelItem(1)->setSelected(true);
  QTreeWidgetItem* chosen = Page().HistorV->topLevelItem(0);

  window_->status.clear();
  ASSERT_TRUE(job_starter().StartUpdateCheck());
  WaitIdle();
  ASSERT_TRUE(window_->Shown("[No es necesario actualizar]")) << window_->status;
  ASSERT_TRUE(window_->Shown("<<< ACTUALIZACION DE PROGRAMA CONCLUIDA >>>")) << window_->status;
  EXPECT_TRUE(form_->ToolButton15->isEnabled() && Page().HistorV->isEnabled()) << "the controls are back";

  ASSERT_EQ(Page().HistorV->topLevelItemCount(), 2);
  EXPECT_EQ(Page().HistorV->topLevelItem(0), chosen) << "the history was not rebuilt";
  EXPECT_TRUE(Page().HistorV->topLevelItem(0)->isSelected()) << "the chosen copy stays chosen";
  ASSERT_NE(Root(), nullptr) << "the tree stays";
  EXPECT_EQ(NodeOf(Data("")), folder);
  EXPECT_NE(Page().ItemOf(folder), nullptr);
  ASSERT_EQ(Page().ResFiles->topLevelItemCount(), 2) << "the files shown stay";
  EXPECT_TRUE(Page().ResFiles->topLevelItem(1)->isSelected());
  EXPECT_FALSE(Page().ResFiles->topLevelItem(0)->isSelected());
}

// A keyboard user starts each kind of job on the control the focus is on, and finds
// the focus there again when the job has given the controls back: Qt moving it on
// from the controls the job switched off, one after another, is not the user moving
// it. A place the user chose meanwhile is kept; a control on a page the user went
// back to while the job ran gets it again.
TEST_F(WindowJobs, TheFocusComesBackToTheControlThatStartedTheJob) {
  Write("a.txt", pattern(4000, 1));
  Write("b.txt", "b");
  AddData();
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  window_->real_boxes = true;
  auto name = [](QWidget* w) { return w ? w->objectName().toStdString() : std::string("nothing"); };
  // A key as the user types it: to the control that has the window's focus.
  auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* at = form_->focusWidget();
    ASSERT_NE(at, nullptr);
    QTest::keyClick(at, key, mods);
  };
  // The focus put on from, then Tab to the control, in the window in front.
  auto tab_to = [&](QWidget* from, QWidget* to) {
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    from->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    ASSERT_EQ(form_->focusWidget(), to) << "Tab from " << name(from) << " reaches " << name(to);
  };
  auto expect_focus = [&](QWidget* on, const char* job) {
    QApplication::processEvents();  // a job that starts once Qt is done with the key
    WaitIdle();
    EXPECT_EQ(form_->focusWidget(), on) << job << ": focus on " << name(form_->focusWidget()) << " instead of " << name(on);
  };

  tab_to(form_->ToolButton19, form_->ToolButton15);
  press(Qt::Key_Space);
  expect_focus(form_->ToolButton15, "full copy");
  ASSERT_EQ(History().size(), 1u) << window_->status;

  Write("b.txt", "changed");
  tab_to(form_->ToolButton15, form_->ToolButton17);
  press(Qt::Key_Space);
  expect_focus(form_->ToolButton17, "incremental copy");
  ASSERT_EQ(History().size(), 2u) << window_->status;

  // The configuration copy from the menu's keys, the focus on the definition list.
  form_->CheckBoxNod32_1->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Backtab);
  ASSERT_EQ(form_->focusWidget(), form_->BDefL1);
  press(Qt::Key_C, Qt::AltModifier);
  QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr) << "Alt+C opens the configuration menu";
  window_->status.clear();
  QTest::keyClick(menu, Qt::Key_C);
  EXPECT_TRUE(Busy()) << "the configuration copy started";
  expect_focus(form_->BDefL1, "configuration copy");
  EXPECT_TRUE(window_->Shown("CONFIGURACION")) << window_->status;

  // The restore listing, opened with the right arrow in the browser.
  form_->ToolButton7->click();
  ClickHistory(0);
  tab_to(Page().DstDir, Page().ResDir);
  press(Qt::Key_Home);
  press(Qt::Key_Right);
  expect_focus(Page().ResDir, "restore listing");
  ASSERT_NE(NodeOf(Data("")), nullptr) << window_->status;

  // A folder restored, the user back on the restore page while it runs.
  mkdir(Path("nueva").c_str(), 0755);
  g().restore_destination = Path("nueva/");
  Page().ResDir->setCurrentItem(Page().ItemOf(NodeOf(Data(""))));
  tab_to(Page().ResFiles, Page().BitBtn8);
  window_->during = [&] { QTest::mouseClick(form_->ToolButton7, Qt::LeftButton); };
  window_->status.clear();
  press(Qt::Key_Space);
  expect_focus(Page().BitBtn8, "restore");
  EXPECT_FALSE(window_->during) << "the user was back on the page while it ran";
  ASSERT_TRUE(window_->Shown("<<< RESTAURACION DE ARCHIVOS CONCLUIDA")) << window_->status;

  // The support mail, the user back on the support page while it goes.
  SupportPage& support = form_->Support();
  support.MsgSubject->setText(QStringLiteral("Consulta"));
  support.MsgFrom->setText(QStringLiteral("usuario@ejemplo.es"));
  support.MsgBody->setPlainText(QStringLiteral("Texto"));
  form_->ToolButton14->click();
  tab_to(support.MsgBody, support.BitBtn12);
  window_->during = [&] { QTest::mouseClick(form_->ToolButton14, Qt::LeftButton); };
  window_->status.clear();
  press(Qt::Key_Space);
  expect_focus(support.BitBtn12, "support mail");
  EXPECT_FALSE(window_->during) << "the user was back on the page while it went";
  EXPECT_TRUE(support.MsgBody->toPlainText().isEmpty()) << "the mail went:\n" << window_->status;

  // A full copy during which the user moves on with Tab: the place chosen stays.
  QWidget* chosen = nullptr;
  tab_to(form_->ToolButton19, form_->ToolButton15);
  window_->during = [&] {
    press(Qt::Key_Tab);
    chosen = form_->focusWidget();
  };
  press(Qt::Key_Space);
  WaitIdle();
  ASSERT_NE(chosen, nullptr);
  EXPECT_NE(chosen, form_->ToolButton15);
  EXPECT_EQ(form_->focusWidget(), chosen) << "focus on " << name(form_->focusWidget());
  ASSERT_EQ(History().size(), 3u) << window_->status;

  // The deletion of the newest full copy, confirmed in the program's own box.
  form_->ToolButton7->click();
  ClickHistory(0);
  ASSERT_EQ(Page().HistorV->topLevelItem(0)->text(3), QStringLiteral("COMPLETA"));
  tab_to(Page().CheckBoxNod32_4, Page().BitBtn10);
  window_->status.clear();
  press(Qt::Key_Space);
  expect_focus(Page().BitBtn10, "deletion");
  EXPECT_EQ(History().size(), 2u) << window_->status;
}

}  // namespace
}  // namespace brisko::test
