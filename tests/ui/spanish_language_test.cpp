// The window speaks Spanish whatever the machine's language: Qt's standard
// buttons, an edit field's menu and the scheduler's calendar.
#include "ui/spanish_language.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

#include "support/qt_environment.h"

BRISKO_QT_TEST_APPLICATION("test_spanish_language");

namespace brisko::test {
namespace {

TEST(SpanishLanguage, StandardButtonsEditMenusAndTheCalendar) {
  // A machine whose language is English.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The installer returns whether the Spanish translations could be loaded, and everything after
  // this depends on them being present.
  ASSERT_TRUE(install_spanish_language(*QCoreApplication::instance())) << "qt6-translations-l10n is installed";

  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // The '&' mnemonic markers are stripped so that only the visible button words are compared.
  EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text().remove(QLatin1Char('&')).toStdString(), "Aceptar");
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')).toStdString(), "Cancelar");

  QLineEdit edit;
  std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  QStringList items;
  for (const QAction* a : menu->actions())
    if (!a->isSeparator()) items << a->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
  EXPECT_TRUE(items.contains(QStringLiteral("Copiar"))) << items.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(items.contains(QStringLiteral("Pegar"))) << items.join(QLatin1Char('|')).toStdString();

  QCalendarWidget calendar;
  // Even though the default locale was set to English above, the calendar uses Spanish names, and
  // its week starts on Monday.
  EXPECT_EQ(calendar.locale().monthName(12).toStdString(), "diciembre");
  EXPECT_EQ(calendar.locale().dayName(1, QLocale::ShortFormat).toStdString(), "lun");
  EXPECT_EQ(calendar.locale().dayName(7, QLocale::ShortFormat).toStdString(), "dom");
  EXPECT_EQ(calendar.firstDayOfWeek(), Qt::Monday);
}

}  // namespace
}  // namespace brisko::test
