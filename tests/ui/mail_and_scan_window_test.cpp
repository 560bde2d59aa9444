// The window side of the mail and the scan: a sent support mail empties the
// support page, whose send button a keyboard user reaches with Tab; the main window a scan hides comes back, and one that was not
// shown stays as it was.
// Before any Qt header: the fixture has a member that Qt's keyword macros would eat.
#include "support/fixture.h"
// clang-format off
#include "ui/main_window.h"
#include "ui/support_page.h"
// clang-format on

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/bdef.h"
#include "core/globals.h"
#include "support/qt_environment.h"
#include "ui/nod32_controls.h"
#include "ui/qt_window_services.h"

BRISKO_QT_TEST_APPLICATION("test_mail_and_scan_window");

namespace brisko::test {
namespace {

TEST(MailAndScanWindow, SentSupportMailEmptiesThePage) {
  MainWindow form;
  QtWindowServices ws(form, true);
  form.Support().MsgFrom->setText(QStringLiteral("yo@example.com"));
  form.Support().MsgSubject->setText(QStringLiteral("Ayuda"));
  form.Support().MsgBody->setPlainText(QStringLiteral("No copia.\nNada."));
  ws.ClearSupportMessage();
  EXPECT_TRUE(form.Support().MsgFrom->text().isEmpty());
  EXPECT_TRUE(form.Support().MsgSubject->text().isEmpty());
  EXPECT_TRUE(form.Support().MsgBody->toPlainText().isEmpty());
}

TEST(MailAndScanWindow, ScanHidesTheShownWindowOnlyAndBringsItBack) {
  MainWindow form;
  QtWindowServices ws(form, true);
  form.show();
  ws.SetMainWindowVisible(false);
  EXPECT_FALSE(form.isVisible());
  ws.SetMainWindowVisible(true);
  EXPECT_TRUE(form.isVisible());

  form.hide();  // a hidden start, behind the notification-area icon
  ws.SetMainWindowVisible(false);
  ws.SetMainWindowVisible(true);
  EXPECT_FALSE(form.isVisible()) << "a scan never shows a window the user had not";
}

class Nod32Controls : public ProgramFolderTest {};

TEST_F(Nod32Controls, BoxEditsTheListForTheSelectedDefinitionAndTheButtonScans) {
  mkdir(Path("etc").c_str(), 0755);
  mkdir(Path("etc/bdef").c_str(), 0755);
  MainWindow form;
  connect_nod32_controls(form);
  form.BDefL1->addItem(QStringLiteral("Fotos de año"));
  form.BDefL1->setCurrentIndex(0);

  form.CheckBoxNod32_1->click();
  EXPECT_EQ(read_file(Path("etc/bdef/nod32.txt")), "Fotos de año\n");
  form.CheckBoxNod32_1->click();
  EXPECT_EQ(read_file(Path("etc/bdef/nod32.txt")), "");
  form.CheckBoxNod32_1->setChecked(true);  // the definitions object selecting one
  EXPECT_EQ(read_file(Path("etc/bdef/nod32.txt")), "") << "only a click edits the list";

  auto& v = globals->views;
  globals->current_bdef = new TBRDef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
  v.BDefL1.Add("Fotos de año");
  v.BDefL1.selected = 0;
  form.ToolButton22->click();
  EXPECT_EQ(rec.Boxes(), std::vector<std::string>{"La definición de copia de seguridad 'Fotos de año' está vacía.\n"});
}

// In the message text Tab moves on, as in every other field, so that "Enviar
// Mensaje" is reached from the keyboard; Ctrl+Tab writes a tab into the text.
TEST(MailAndScanWindow, TabLeavesTheMessageTextForTheSendButton) {
  MainWindow form;
  SupportPage& page = form.Support();
  form.PageControl1->setCurrentWidget(page.TabSheet5);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  page.MsgFrom->setFocus(Qt::TabFocusReason);
  QTest::keyClick(page.MsgFrom, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), page.MsgBody);
  QTest::keyClicks(page.MsgBody, QStringLiteral("Hola"));
  QTest::keyClick(page.MsgBody, Qt::Key_Tab, Qt::ControlModifier);
  QTest::keyClicks(page.MsgBody, QStringLiteral("mundo"));
  EXPECT_EQ(page.MsgBody->toPlainText().toStdString(), "Hola\tmundo");
  EXPECT_EQ(QApplication::focusWidget(), page.MsgBody) << "Ctrl+Tab stays in the text";
  QTest::keyClick(page.MsgBody, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), page.BitBtn12);
  EXPECT_EQ(page.MsgBody->toPlainText().toStdString(), "Hola\tmundo") << "Tab wrote nothing";
  QTest::keyClick(page.BitBtn12, Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), page.MsgBody) << "and Shift+Tab goes back";
}

}  // namespace
}  // namespace brisko::test
