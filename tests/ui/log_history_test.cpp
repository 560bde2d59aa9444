// The log history tree over a fixture "logs" folder: the two roots, years, months
// and days listed lazily and afresh, a day shown whole under its heading, the live
// status window brought back, and a day that cannot be read.
// Before any Qt header: the fixture has a member that Qt's keyword macros would eat.
#include "support/fixture.h"
// clang-format off
#include "ui/log_history.h"
// clang-format on

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/qt_environment.h"
#include "ui/image_list.h"
#include "ui/log_page.h"
#include "ui/main_window.h"

BRISKO_QT_TEST_APPLICATION("test_log_history");

namespace brisko::test {
namespace {

QStringList child_texts(const QTreeWidgetItem* node) {
  QStringList out;
  for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(0);
  return out;
}

QTreeWidgetItem* child_named(QTreeWidgetItem* node, const char* name) {
  for (int i = 0; i < node->childCount(); ++i)
    if (node->child(i)->text(0) == QLatin1String(name)) return node->child(i);
  return nullptr;
}

bool has_button(const QTreeWidgetItem* node) {
  return node->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator || node->childCount() > 0;
}

class LogHistoryTest : public ProgramFolderTest {
 protected:
  void Day(const std::string& ymd, const std::string& text) {
    const std::string path = Path("logs/" + ymd);
    for (size_t at = path.find('/', dir.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    write_file(path, text);
  }
};

TEST_F(LogHistoryTest, YearsMonthsAndDaysListedLazilyAndShownWhole) {
  const std::string long_line(1000, 'x');
  Day("2007/10/29", "10:00:01 Copia completa de 'Fotos'\r\n" + long_line + "\r\n");
  Day("2007/10/02", "ayer\r\n");
  Day("2007/10/01", "antes\r\n");
  mkdir(Path("logs/2007/11").c_str(), 0755);  // a month without days
  Day("2008/01/05", "otro año\r\n");

  MainWindow form;
  QTreeWidget* tree = form.Logs().HistorReg;
  LogHistory& history = form.Logs().History();
  history.Rebuild();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* status = tree->topLevelItem(0);
  QTreeWidgetItem* root = tree->topLevelItem(1);
  EXPECT_EQ(status->text(0), QStringLiteral("Ventana de Estado"));
  EXPECT_FALSE(has_button(status));
  EXPECT_EQ(root->text(0), QStringLiteral("Histórico de registros"));
  EXPECT_TRUE(has_button(root));
  EXPECT_EQ(root->childCount(), 0) << "nothing is read before the expansion";

  root->setExpanded(true);
  EXPECT_EQ(child_texts(root), (QStringList{"2007", "2008"}));
  QTreeWidgetItem* y2007 = child_named(root, "2007");
  y2007->setExpanded(true);
  EXPECT_EQ(child_texts(y2007), (QStringList{"10", "11"}));
  EXPECT_FALSE(has_button(child_named(y2007, "11"))) << "no day file in it";
  QTreeWidgetItem* october = child_named(y2007, "10");
  EXPECT_TRUE(has_button(october));
  october->setExpanded(true);
  EXPECT_EQ(child_texts(october), (QStringList{"01", "02", "29"}));
  // Each level has its picture: the status window and the days a page, the
  // history a stack of them, years and months a folder that opens.
  const struct {
    QTreeWidgetItem* node;
    int picture, selected;
  } pictures[] = {{status, IMAGE_DAY_LOG, IMAGE_DAY_LOG},
                  {root, IMAGE_LOG_HISTORY, IMAGE_LOG_HISTORY},
                  {y2007, IMAGE_FOLDER_CLOSED, IMAGE_FOLDER_OPENED},
                  {october, IMAGE_FOLDER_CLOSED, IMAGE_FOLDER_OPENED},
                  {child_named(october, "29"), IMAGE_DAY_LOG, IMAGE_DAY_LOG}};
  for (const auto& p : pictures) {
    EXPECT_EQ(picture_of(p.node), p.picture) << p.node->text(0).toStdString();
    EXPECT_EQ(selected_picture_of(p.node), p.selected) << p.node->text(0).toStdString();
    EXPECT_FALSE(p.node->icon(0).isNull()) << p.node->text(0).toStdString();
  }

  form.show();
  form.Logs().ShowStatusWindow();
  QApplication::processEvents();
  // Left clicks on a year or a month do nothing; on a day they show its file.
  history.Activate(y2007);
  EXPECT_EQ(form.Logs().Label8->text(), QStringLiteral("VENTANA DE ESTADO"));
  QTreeWidgetItem* day29 = child_named(october, "29");
  tree->scrollToItem(day29);
  QRect r = tree->visualItemRect(day29);
  QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, r.center());
  EXPECT_EQ(form.Logs().Label8->text(), QStringLiteral("VENTANA DE ESTADO")) << "the right button does nothing";
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(form.Logs().Label8->text(), QStringLiteral("REGISTROS CORRESPONDIENTES AL DIA: 2007/10/29"));
  EXPECT_TRUE(form.Logs().RegWin->isVisible());
  EXPECT_FALSE(form.Logs().LogWin->isVisible());
  const QStringList lines = form.Logs().RegWin->toPlainText().split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral("10:00:01 Copia completa de 'Fotos'"));
  EXPECT_EQ(lines[1], QString::fromStdString(long_line)) << "no line is cut";

  // Back to the live status window.
  form.Logs().Log().Insert("", "línea nueva\r\n", 0);
  history.Activate(status);
  EXPECT_EQ(form.Logs().Label8->text(), QStringLiteral("VENTANA DE ESTADO"));
  EXPECT_TRUE(form.Logs().LogWin->isVisible());
  EXPECT_FALSE(form.Logs().RegWin->isVisible());
  EXPECT_TRUE(form.Logs().LogWin->toPlainText().contains(QStringLiteral("línea nueva")));

  // Collapsing and expanding again lists a day written meanwhile.
  Day("2007/10/30", "hoy\r\n");
  october->setExpanded(false);
  EXPECT_EQ(october->childCount(), 0);
  october->setExpanded(true);
  EXPECT_EQ(child_texts(october), (QStringList{"01", "02", "29", "30"}));
}

TEST_F(LogHistoryTest, ADayThatCannotBeReadClearsTheViewerAndSaysSo) {
  Day("2007/10/28", "el día 28\r\n");
  Day("2007/10/29", "el día 29\r\n");
  MainWindow form;
  LogHistory& history = form.Logs().History();
  history.ShowDay("2007", "10", "28");
  EXPECT_TRUE(form.Logs().RegWin->toPlainText().contains(QStringLiteral("el día 28")));
  ASSERT_EQ(unlink(Path("logs/2007/10/29").c_str()), 0);  // gone since it was listed
  history.ShowDay("2007", "10", "29");
  EXPECT_EQ(form.Logs().Label8->text(), QStringLiteral("REGISTROS CORRESPONDIENTES AL DIA: 2007/10/29"));
  const QString shown = form.Logs().RegWin->toPlainText();
  EXPECT_FALSE(shown.contains(QStringLiteral("el día 28"))) << "never the previous day under this heading";
  EXPECT_TRUE(shown.startsWith(QStringLiteral("No se puede leer el fichero de registros"))) << shown.toStdString();
}

TEST_F(LogHistoryTest, WithoutALogsFolderOnlyTheStatusWindowIsUsable) {
  MainWindow form;
  form.Logs().History().Rebuild();
  QTreeWidgetItem* root = form.Logs().HistorReg->topLevelItem(1);
  EXPECT_FALSE(has_button(root));
  root->setExpanded(true);
  EXPECT_EQ(root->childCount(), 0);
}

}  // namespace
}  // namespace brisko::test
