// The window side of the mail and the scan: a sent support mail empties the
// support page; the main window a scan hides comes back, and one that was not
// shown stays as it was.
// Before any Qt header: the fixture has a member that Qt's keyword macros would eat.
#include "support/fixture.h"
// clang-format off
#include "ui/main_window.h"
// clang-format on

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "support/qt_environment.h"
#include "ui/qt_window_services.h"

BRISKO_QT_TEST_APPLICATION("test_mail_and_scan_window");

namespace brisko::test {
namespace {

TEST(MailAndScanWindow, SentSupportMailEmptiesThePage) {
  MainWindow form;
  QtWindowServices ws(form, true);
  form.MsgFrom->setText(QStringLiteral("yo@example.com"));
  form.MsgSubject->setText(QStringLiteral("Ayuda"));
  form.MsgBody->setPlainText(QStringLiteral("No copia.\nNada."));
  ws.ClearSupportMessage();
  EXPECT_TRUE(form.MsgFrom->text().isEmpty());
  EXPECT_TRUE(form.MsgSubject->text().isEmpty());
  EXPECT_TRUE(form.MsgBody->toPlainText().isEmpty());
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

}  // namespace
}  // namespace brisko::test
