// The small dialogs and the questions of the Qt window services: each answer a
// person can give, the ways a dialog may (or may not) be closed, the headless
// answers, and the command controls switched by name.
#include "ui/small_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/globals.h"
#include "ui/main_window.h"
#include "ui/qt_window_services.h"

namespace brisko::test {
namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_small_dialogs";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};
const auto* const qt_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

TEST(SmallDialogs, PasswordEnterAcceptsOnlyATypedPassword) {
  TPassForm empty;
  empty.show();
  QTest::keyClick(empty.Edit1, Qt::Key_Return);
  EXPECT_TRUE(empty.isVisible()) << "Enter in an empty field does nothing";

  TPassForm typed;
  typed.show();
  EXPECT_EQ(typed.Edit1->echoMode(), QLineEdit::Password);
  QTest::keyClicks(typed.Edit1, QStringLiteral("clave 1"));
  typed.SavePass->setChecked(true);
  QTest::keyClick(typed.Edit1, Qt::Key_Return);
  EXPECT_FALSE(typed.isVisible());
  PasswordAnswer a = typed.Answer();
  EXPECT_TRUE(a.accepted);
  EXPECT_EQ(a.password, "clave 1");
  EXPECT_TRUE(a.save);

  TPassForm cancelled;
  cancelled.show();
  QTest::keyClicks(cancelled.Edit1, QStringLiteral("x"));
  cancelled.BitBtn2->click();
  EXPECT_FALSE(cancelled.Answer().accepted);
  EXPECT_EQ(cancelled.windowTitle(), QStringLiteral("Clave de acceso"));
}

TEST(SmallDialogs, CancelAndContinueAnswers) {
  TCancelForm stop;
  stop.show();
  stop.BitBtn1->click();
  EXPECT_EQ(stop.Answer(), CancelAnswer::Stop);
  TCancelForm no;
  no.show();
  no.BitBtn3->click();
  EXPECT_EQ(no.Answer(), CancelAnswer::GoOn);
  TCancelForm closed;
  closed.show();
  closed.close();
  EXPECT_EQ(closed.Answer(), CancelAnswer::GoOn) << "closing the box counts as No";
  EXPECT_EQ(closed.BitBtn1->text(), QStringLiteral("Sí"));

  TContinueBackup go_on;
  go_on.show();
  go_on.BitBtn1->click();
  EXPECT_EQ(go_on.Answer(), ContinueAnswer::Continue);
  TContinueBackup fresh;
  fresh.show();
  fresh.BitBtn2->click();
  EXPECT_EQ(fresh.Answer(), ContinueAnswer::NewCopy);
  TContinueBackup shut;
  shut.show();
  shut.close();
  EXPECT_EQ(shut.Answer(), ContinueAnswer::Closed) << "neither operation is chosen";
}

TEST(SmallDialogs, OverwriteClosesOnlyWithOneOfItsFourAnswers) {
  TOverwriteDialog d;
  d.show();
  d.reject();
  QTest::keyClick(&d, Qt::Key_Escape);
  d.close();
  EXPECT_TRUE(d.isVisible()) << "no way out but an answer";

  struct Case {
    QPushButton* TOverwriteDialog::*button;
    OverwriteAnswer answer;
    const char* text;
  } cases[] = {
      {&TOverwriteDialog::BitBtn1, OverwriteAnswer::Yes, "Si"},
      {&TOverwriteDialog::BitBtn2, OverwriteAnswer::YesToAll, "Si a todo"},
      {&TOverwriteDialog::BitBtn4, OverwriteAnswer::No, "No"},
      {&TOverwriteDialog::BitBtn3, OverwriteAnswer::NoToAll, "No a todo"},
  };
  for (const auto& c : cases) {
    TOverwriteDialog one;
    one.show();
    QPushButton* b = one.*c.button;
    EXPECT_EQ(b->text(), QString::fromUtf8(c.text));
    b->click();
    EXPECT_FALSE(one.isVisible()) << c.text;
    EXPECT_EQ(one.Answer(), c.answer) << c.text;
  }
}

TEST(SmallDialogs, MissedRunsAndTheVersionLine) {
  TEventsForm events;
  events.Fill({{"Definición 'Fotos'", {"Fecha: 29/10/2007", "Tipo: Completa"}}, {"Definición 'Correo'", {}}});
  ASSERT_EQ(events.TreeView1->topLevelItemCount(), 2);
  EXPECT_EQ(events.TreeView1->topLevelItem(0)->childCount(), 2);
  EXPECT_TRUE(events.TreeView1->topLevelItem(0)->isExpanded());
  EXPECT_EQ(events.TreeView1->topLevelItem(1)->text(0), QStringLiteral("Definición 'Correo'"));

  EXPECT_EQ(about_version_line(3, 2, 6, 88), QStringLiteral("Versión: 3.2.6.88"));
  EXPECT_EQ(about_version_line(0, 2, 6, 88), QString());
  TAbout about(about_version_line(1, 0, 0, 1));
  EXPECT_EQ(about.Label10->text(), QStringLiteral("Versión: 1.0.0.1"));
}

TEST(QtWindowServicesHeadless, EveryQuestionAnswersAtOnceAndSaysWhatItAsked) {
  MainWindow form;
  QtWindowServices ws(form, true);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ws.Confirm("Borrar", "¿ Desea borrar la definición ?"));
  PasswordAnswer p = ws.AskAccessPassword();
  EXPECT_EQ(ws.AskCancelTask(), CancelAnswer::GoOn);
  EXPECT_EQ(ws.AskContinueBackup(), ContinueAnswer::Closed);
  EXPECT_EQ(ws.AskOverwrite(), OverwriteAnswer::No);
  ws.ShowMissedRuns({{"Definición 'Fotos'", {"Tipo: Completa"}}});
  ws.ShowAbout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(p.accepted);
  for (const char* want : {"¿ Desea borrar la definición ?", "Clave de Acceso:", kCancelTaskText, "ATENCION: Copia incompleta.",
                           "¿ Desea sobreescribirlo ?", "Definición 'Fotos'\n    Tipo: Completa", "Brisko Copia Remota"})
    EXPECT_NE(err.find(want), std::string::npos) << want << "\n---\n" << err;

  EXPECT_FALSE(ws.TrayIconAvailable());
  ws.ShowTrayIcon();
  EXPECT_EQ(form.TrayIcon1, nullptr) << "nobody could find the icon";
  ws.HideTrayIcon();
}

TEST(MainWindow, CommandControlsByNameAndCancelOnlySwitchedOn) {
  Globals globals;  // no definitions object: nothing to reload
  set_globals(&globals);
  MainWindow form;
  auto* content = new QWidget(form.TabSheet1);
  content->setObjectName(QStringLiteral("BDefV"));
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"), &form);
  cancel->setObjectName(QStringLiteral("ToolButton18"));
  auto* wait = new QLabel(QStringLiteral("Borrando. Por favor, espere ..."), form.TabSheet2);
  wait->setObjectName(QStringLiteral("Panel1"));
  auto* stranger = new QPushButton(QStringLiteral("otro"), &form);
  QtWindowServices ws(form, false);

  cancel->setEnabled(false);  // a worker switched it off for a while
  ws.EnableMainControls(false, false);
  EXPECT_FALSE(content->isEnabled());
  EXPECT_FALSE(cancel->isEnabled()) << "switching off leaves Cancelar as it was";
  EXPECT_TRUE(stranger->isEnabled()) << "only the command controls are switched";
  cancel->setEnabled(true);
  ws.EnableMainControls(false, false);
  EXPECT_TRUE(cancel->isEnabled());
  EXPECT_FALSE(wait->isHidden()) << "the wait panels stay while switched off";

  ws.EnableMainControls(true, true);
  EXPECT_TRUE(content->isEnabled());
  EXPECT_TRUE(cancel->isEnabled());
  EXPECT_TRUE(wait->isHidden());
  set_globals(nullptr);
}

}  // namespace
}  // namespace brisko::test
