// The help wizard: eight pages forwards and back with their captions and buttons,
// the main window's page each one brings forward, "Cancelar", and a keyboard
// user going through them with Space.
#include "ui/help_wizard.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_environment.h"
#include "ui/definitions_page.h"
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/restore_page.h"
#include "ui/scheduler_page.h"
#include "ui/support_page.h"

BRISKO_QT_TEST_APPLICATION("test_help_wizard");

namespace brisko::test {
namespace {

const char* const kCaptions[HelpWizard::kPages] = {
    "Asistente (1/8)",    "Correo electrónico (2/8)", "Definición de copia de seguridad remota (3/8)",
    "Contenido (4/8)",    "Filtros (5/8)",            "Planificador (6/8)",
    "Copia remota (7/8)", "Soporte técnico (8/8)"};

int visible_pages(const HelpWizard& w) {
  int n = 0;
  for (int i = 0; i < HelpWizard::kPages; ++i)
    if (w.Page(i) && w.Page(i)->isVisible()) ++n;
  return n;
}

TEST(HelpWizard, EightPagesForwardsAndBack) {
  MainWindow form;
  form.Asistente1->trigger();
  HelpWizard& w = *form.Wizard();
  WizardPage* first = w.Page(0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(first->Button1, nullptr) << "no way back from the first page";
  EXPECT_EQ(w.Page(1), nullptr) << "made on first visit";

  // The main window's page on arrival going forwards, from page 2 to page 8.
  QWidget* definition = form.Definitions().TabSheet1;
  QWidget* scheduler = form.Scheduler().TabSheet4;
  form.PageControl1->setCurrentWidget(form.Logs().TabSheet3);
  QWidget* forward[HelpWizard::kPages] = {nullptr,    form.Logs().TabSheet3, form.Logs().TabSheet3, definition,
                                          definition, scheduler,      definition,     form.Support().TabSheet5};
  for (int i = 0; i < HelpWizard::kPages; ++i) {
    WizardPage* page = w.Page(i);
    ASSERT_NE(page, nullptr) << i;
    EXPECT_EQ(page->windowTitle(), QString::fromUtf8(kCaptions[i]));
    EXPECT_FALSE(page->Picture->pixmap().isNull()) << "its picture, page " << i + 1;
    // The card's rounded corners show the page behind them, never a white square.
    const QImage picture = page->Picture->pixmap().toImage();
    for (const QPoint corner : {QPoint(0, 0), QPoint(picture.width() - 1, 0), QPoint(0, picture.height() - 1),
                                QPoint(picture.width() - 1, picture.height() - 1)})
      EXPECT_EQ(qAlpha(picture.pixel(corner)), 0) << "page " << i + 1 << " at " << corner.x() << "," << corner.y();
    // The picture fills the page down to its buttons: no empty lower half.
    QApplication::processEvents();
    const int picture_bottom = page->Picture->y() + page->Picture->pixmap().height();
    EXPECT_LE(page->Button3->y() - picture_bottom, 24) << "page " << i + 1;
    EXPECT_EQ(page->Button3->text(), QStringLiteral("Cancelar"));
    if (i > 0) {
      EXPECT_EQ(form.PageControl1->currentWidget(), forward[i]) << "arriving at page " << i + 1;
    }
    EXPECT_EQ(visible_pages(w), 1);
    if (i == HelpWizard::kPages - 1) {
      EXPECT_EQ(page->Button2, nullptr) << "the last page has no Siguiente";
      break;
    }
    EXPECT_EQ(page->Button2->text(), QStringLiteral("Siguiente >"));
    page->Button2->click();
  }

  // Back from page 8 to page 1: each arrival brings forward its own page; page 3
  // shows "Definición" when reached from page 4.
  QWidget* back[HelpWizard::kPages] = {definition, definition, definition, definition,
                                       definition, scheduler,  definition, form.Support().TabSheet5};
  form.PageControl1->setCurrentWidget(form.Restore().TabSheet2);
  for (int i = HelpWizard::kPages - 1; i > 0; --i) {
    EXPECT_EQ(w.Page(i)->Button1->text(), QStringLiteral("< Anterior"));
    if (i == 2) form.PageControl1->setCurrentWidget(form.Restore().TabSheet2);
    QWidget* before = form.PageControl1->currentWidget();
    w.Page(i)->Button1->click();
    EXPECT_TRUE(w.Page(i - 1)->isVisible());
    EXPECT_FALSE(w.Page(i)->isVisible());
    if (i - 1 >= 2) {
      EXPECT_EQ(form.PageControl1->currentWidget(), back[i - 1]) << "back at page " << i;
    } else {
      EXPECT_EQ(form.PageControl1->currentWidget(), before) << "pages 1 and 2 change nothing";
    }
  }
}

TEST(HelpWizard, CancelClosesOnlyItsPageAndAReturnShowsTheSameWindow) {
  MainWindow form;
  form.OpenWizard();
  HelpWizard& w = *form.Wizard();
  QWidget* scheduler = form.Scheduler().TabSheet4;
  for (int i = 0; i < 5; ++i) w.Page(i)->Button2->click();  // at page 6, "Planificador"
  EXPECT_EQ(form.PageControl1->currentWidget(), scheduler);
  WizardPage* sixth = w.Page(5);
  sixth->Button3->click();
  EXPECT_EQ(visible_pages(w), 0);
  EXPECT_EQ(form.PageControl1->currentWidget(), scheduler) << "the main window stays where the wizard left it";

  WizardPage* first = w.Page(0);
  form.OpenWizard();
  EXPECT_EQ(w.Page(0), first) << "pages are kept for the run";
  EXPECT_TRUE(first->isVisible());
}

// Space on "Siguiente >" leaves the focus on the next page's "Siguiente >", so
// Space after Space walks forwards; "< Anterior" likewise backwards. At either end
// the focus waits on the button that goes on.
TEST(HelpWizard, SpaceAfterSpaceWalksTheWholeWayEachWay) {
  MainWindow form;
  form.OpenWizard();
  HelpWizard& w = *form.Wizard();
  auto shown = [&]() -> WizardPage* {
    for (int i = 0; i < HelpWizard::kPages; ++i)
      if (w.Page(i) && w.Page(i)->isVisible()) return w.Page(i);
    return nullptr;
  };
  // Space on what has the focus of the page in front, once it is active.
  auto space = [&] {
    WizardPage* page = shown();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(page));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << page->windowTitle().toStdString();
    QTest::keyClick(focus, Qt::Key_Space);
    QApplication::processEvents();
  };
  auto focus_of = [](WizardPage* page) {
    EXPECT_TRUE(QTest::qWaitForWindowActive(page));
    return QApplication::focusWidget();
  };
  for (int i = 1; i < HelpWizard::kPages; ++i) {
    space();
    WizardPage* page = shown();
    ASSERT_EQ(page, w.Page(i)) << "Space " << i << " shows " << (page ? page->windowTitle().toStdString() : "none");
    EXPECT_EQ(focus_of(page), page->Button2 ? page->Button2 : page->Button1)
        << page->windowTitle().toStdString();
  }
  for (int i = HelpWizard::kPages - 2; i >= 0; --i) {
    space();
    WizardPage* page = shown();
    ASSERT_EQ(page, w.Page(i)) << "back, Space shows " << (page ? page->windowTitle().toStdString() : "none");
    EXPECT_EQ(focus_of(page), page->Button1 ? page->Button1 : page->Button2)
        << page->windowTitle().toStdString();
  }
}

}  // namespace
}  // namespace brisko::test
