// The main window's layout as a user meets it: every page laid out for the window's
// size whichever page was in front while it changed, with no control over another,
// no text cut and each list as high as the layout rules make it; the tool bar
// wrapped whenever its buttons do not fit one row; the header strip and the status
// bar whole at the smallest size.
// Before any Qt header: the fixture has a member that Qt's keyword macros would eat.
#include "support/fixture.h"
// clang-format off
#include "ui/definitions_page.h"
#include "ui/main_window.h"
#include "ui/restore_page.h"
#include "ui/support_page.h"
// clang-format on

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/qt_environment.h"
#include "ui/wrapping_tool_bar.h"

BRISKO_QT_TEST_APPLICATION("test_main_window_layout");

namespace brisko::test {
namespace {

std::string name_of(const QWidget* w) {
  return w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString();
}

// A control whose text the layout may not cut: labels, buttons, boxes, edits.
bool holds_text(const QWidget* w) {
  return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w);
}

// The controls seen on a page (its direct children; the wait panels float over
// their lists by design).
std::vector<QWidget*> controls_of(const MainWindow& form, QWidget* page) {
  std::vector<QWidget*> out;
  for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isVisible() && w != form.Restore().Panel1 && w != form.Restore().Panel2) out.push_back(w);
  return out;
}

// Nothing overlaps, nothing reaches past the container, no text is cut.
void expect_whole(const std::vector<QWidget*>& controls, const QRect& area, const std::string& where) {
  for (size_t i = 0; i < controls.size(); ++i) {
    const QWidget* a = controls[i];
    EXPECT_TRUE(area.contains(a->geometry())) << where << ": " << name_of(a) << " reaches past its place";
    // A label's size hint follows a width it was given; its text does not.
    if (auto* label = qobject_cast<const QLabel*>(a)) {
      EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
          << where << ": " << name_of(a) << " is cut";
    } else if (holds_text(a)) {
      EXPECT_GE(a->width(), a->minimumSizeHint().width()) << where << ": " << name_of(a) << " is cut";
    }
    for (size_t j = i + 1; j < controls.size(); ++j)
      EXPECT_FALSE(a->geometry().intersects(controls[j]->geometry()))
          << where << ": " << name_of(a) << " over " << name_of(controls[j]);
  }
}

class MainWindowLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.ApplyNod32(1);
    form_.show();
    QApplication::processEvents();
  }
  void Resize(int width, int height) {
    form_.resize(width, height);
    QApplication::processEvents();
  }
  void Show(QWidget* page) {
    form_.PageControl1->setCurrentWidget(page);
    QApplication::processEvents();
  }
  QWidget* Pages(int i) const { return form_.PageControl1->widget(i); }

  MainWindow form_;
};

// Each page checked at four sizes, with each page in front while the size changed.
TEST_F(MainWindowLayout, EveryPageHoldsWhicheverPageWasInFrontDuringTheResize) {
  const QSize sizes[] = {{640, 480}, {900, 560}, {1024, 768}, {1600, 1000}};
  for (const QSize& size : sizes) {
    for (int front = 0; front < form_.PageControl1->count(); ++front) {
      Resize(size.width() - 100, size.height() - 100);
      Show(Pages(front));
      Resize(size.width(), size.height());
      for (int p = 0; p < form_.PageControl1->count(); ++p) {
        QWidget* page = Pages(p);
        Show(page);
        const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height()) + ", " +
                                  name_of(page) + " shown, " + name_of(Pages(front)) + " in front";
        expect_whole(controls_of(form_, page), page->rect(), where);
        const int th = page->height();
        const DefinitionsPage& definition = form_.Definitions();
        if (page == definition.TabSheet1) {
          EXPECT_EQ(definition.BDefV->height(), definition.FiltersView->height()) << where;
          EXPECT_EQ(definition.SrcDir->height(), definition.SrcFiles->height()) << where;
          EXPECT_EQ(th > 380 ? definition.SrcDir->height() : definition.BDefV->height(), th > 380 ? 257 : 64) << where;
        }
        const RestorePage& restore = form_.Restore();
        if (page == restore.TabSheet2) {
          EXPECT_EQ(restore.DstDir->height(), restore.HistorV->height()) << where;
          EXPECT_EQ(restore.ResFiles->height(), restore.ResDir->height()) << where;
          EXPECT_EQ(th > 420 ? restore.ResDir->height() : restore.HistorV->height(), th > 420 ? 233 : 64) << where;
          // The lower buttons stay under the lists, whichever list takes the spare height.
          EXPECT_GT(restore.BitBtn8->y(), restore.ResDir->geometry().bottom()) << where;
        }
        if (page == form_.Support().TabSheet5) {
          if (form_.Narrow()) {
            EXPECT_EQ(form_.Support().MsgSubject->width(), form_.Support().MsgFrom->width() + 32) << where;
            EXPECT_EQ(form_.Support().MsgBody->width(), form_.Support().MsgFrom->width() + 64) << where;
          } else {
            EXPECT_EQ(form_.Support().MsgSubject->width(), 585) << where;
            EXPECT_EQ(form_.Support().MsgBody->width(), 641) << where;
          }
        }
      }
    }
  }
}

// The bar wraps whenever one row of buttons does not fit, and always at or below
// 840 pixels; a caption is never cut, and each row keeps its buttons together.
TEST_F(MainWindowLayout, ToolBarWrapsWheneverItsButtonsDoNotFit) {
  WrappingToolBar* bar = form_.ToolBar1;
  std::vector<QWidget*> buttons;
  int one_row = 0;
  for (QToolButton* b : bar->findChildren<QToolButton*>()) buttons.push_back(b);
  // Side by side: margins of 2, a gap of 2 between two controls.
  for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    one_row += std::max(w->sizeHint().width(), w->minimumWidth()) + 2;
  one_row += 2;
  for (int width = 640; width <= 1200; width += 3) {
    Resize(width, 600);
    const std::string where = std::to_string(width);
    const bool fits = bar->width() >= one_row;
    // The rule reads the outer width, frame included.
    const bool narrow = form_.frameGeometry().width() <= 840;
    EXPECT_EQ(form_.Narrow(), narrow) << where;
    EXPECT_EQ(bar->Rows(), !narrow && fits ? 1 : 2) << where;
    for (QWidget* b : buttons) {
      EXPECT_GE(b->width(), b->sizeHint().width()) << where << ": " << name_of(b) << " is cut";
      EXPECT_TRUE(bar->rect().contains(b->geometry())) << where << ": " << name_of(b);
    }
    // In a row, each control starts right after the one before it: no gaps.
    for (int row = 0; row < bar->Rows(); ++row) {
      std::vector<QWidget*> in_row;
      for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible() && bar->RowOf(w) == row) in_row.push_back(w);
      std::sort(in_row.begin(), in_row.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
      for (size_t i = 1; i < in_row.size(); ++i)
        EXPECT_LE(in_row[i]->x() - in_row[i - 1]->geometry().right(), 3)
            << where << ": after " << name_of(in_row[i - 1]);
    }
    EXPECT_LT(bar->geometry().bottom(), form_.PageControl1->geometry().top()) << where;
  }
}

// At 640 x 480 the header strip and the status bar keep every text whole, with
// the antivirus box shown and the longest quota and traffic texts.
TEST_F(MainWindowLayout, NothingIsCutAtTheSmallestSize) {
  form_.SetPanel(PANEL_QUOTA, QStringLiteral("Cuota: 1023.99 MB | Disponible: 1023.99 MB"));
  form_.SetPanel(PANEL_SENT, QStringLiteral("Enviados: 1023.99 MB"));
  form_.SetPanel(PANEL_RECEIVED, QStringLiteral("Recibidos: 1023.99 MB"));
  Resize(640, 480);
  ASSERT_EQ(form_.width(), 640);
  std::vector<QWidget*> header = controls_of(form_, form_.Header);
  expect_whole(header, form_.Header->rect(), "header");
  EXPECT_TRUE(form_.Label4->isVisible());
  EXPECT_GE(form_.MaxFull->width(), 30);
  std::vector<QWidget*> panels;
  for (QLabel* l : form_.statusBar()->findChildren<QLabel*>())
    if (l->isVisible() && !l->text().isEmpty()) panels.push_back(l);
  ASSERT_EQ(panels.size(), 3u);
  expect_whole(panels, form_.statusBar()->rect(), "status bar");
}

// Figures grow while the window keeps its size: each panel stays whole and apart
// inside the bar, and a text is shortened, with an ellipsis, only where it cannot
// fit. The panel still answers with its whole text.
TEST_F(MainWindowLayout, StatusPanelsStayApartWhenTheirTextsGrow) {
  const QString backup_received = QStringLiteral("Recibidos: 20 KB, 512 Bytes");
  const QString restore_received = QStringLiteral("Recibidos: 1019 MB, 1023 KB, 1023 Bytes");
  const struct {
    QSize size;
    QString received;
    bool countdown_shown;
  } cases[] = {
      {{640, 480}, backup_received, false},    {{640, 480}, restore_received, false},
      {{860, 600}, backup_received, true},     {{860, 600}, restore_received, true},
      {{1024, 768}, backup_received, true},    {{1024, 768}, restore_received, true},
      {{1600, 1000}, restore_received, true},
  };
  for (const auto& c : cases) {
    const std::pair<StatusPanel, QString> texts[] = {
        {PANEL_QUOTA, QStringLiteral("Cuota: 1019.99 MB | Disponible: 1019.99 MB")},
        {PANEL_COUNTDOWN, QStringLiteral("Copia automática en 13 horas, 19 minutos, 59 segundos")},
        {PANEL_SENT, QStringLiteral("Enviados: 3 MB, 700 KB, 210 Bytes")},
        {PANEL_RECEIVED, c.received},
    };
    Resize(c.size.width(), c.size.height());
    ASSERT_EQ(form_.width(), c.size.width());
    for (const auto& [panel, text] : texts) form_.SetPanel(panel, text);
    QApplication::processEvents();
    const std::string where =
        std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()) + ", " + c.received.toStdString();
    QStatusBar* bar = form_.statusBar();
    std::vector<QWidget*> shown;
    for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w->isVisible()) shown.push_back(w);
    for (const auto& [panel, text] : texts) {
      auto* label = bar->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(panel));
      ASSERT_NE(label, nullptr);
      const std::string name = where + ", " + name_of(label);
      EXPECT_EQ(form_.Panel(panel).toStdString(), text.toStdString()) << name;
      if (panel == PANEL_COUNTDOWN) {
        EXPECT_EQ(label->isVisible(), c.countdown_shown) << name;
      }
      if (!label->isVisible()) continue;
      const QString seen = label->text();
      EXPECT_LE(label->fontMetrics().horizontalAdvance(seen), label->contentsRect().width()) << name << " is cut";
      EXPECT_TRUE(seen == text || (seen.endsWith(QChar(0x2026)) && text.startsWith(seen.chopped(1))))
          << name << " shows \"" << seen.toStdString() << "\"";
    }
    // The quota and the traffic of a backup fit whole from 1024 pixels on; the
    // countdown keeps its first figure.
    if (c.countdown_shown) {
      EXPECT_TRUE(form_.findChild<QLabel*>(QStringLiteral("StatusPanel1"))->text().startsWith(
          QStringLiteral("Copia automática en 13 horas")))
          << where;
    }
    if (c.size.width() >= 1024 && c.received == backup_received) {
      for (StatusPanel p : {PANEL_QUOTA, PANEL_SENT, PANEL_RECEIVED})
        EXPECT_EQ(bar->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(p))->text().toStdString(),
                  form_.Panel(p).toStdString())
            << where;
    }
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(bar->rect().contains(shown[i]->geometry())) << where << ": " << name_of(shown[i]) << " leaves the bar";
      for (size_t j = i + 1; j < shown.size(); ++j)
        EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
            << where << ": " << name_of(shown[i]) << " over " << name_of(shown[j]);
    }
  }
}

// Just above the narrow form the bar is tightest: the countdown still shows its
// first figure whole, with its unit, at every width, whatever the other panels hold.
TEST_F(MainWindowLayout, TheCountdownKeepsItsFirstFigureAtEveryWidth) {
  const QString countdowns[] = {
      QStringLiteral("Copia automática en 9 horas, 12 minutos, 7 segundos"),
      QStringLiteral("Copia automática en 13 horas, 19 minutos, 59 segundos"),
      QStringLiteral("Copia automática en 2 días, 3 horas, 1 minutos, 4 segundos"),
      QStringLiteral("Copia automática en 48 minutos, 11 segundos"),
  };
  form_.SetPanel(PANEL_QUOTA, QStringLiteral("Cuota: 1019.99 MB | Disponible: 1019.99 MB"));
  form_.SetPanel(PANEL_SENT, QStringLiteral("Enviados: 3 MB, 700 KB, 210 Bytes"));
  form_.SetPanel(PANEL_RECEIVED, QStringLiteral("Recibidos: 1019 MB, 1023 KB, 1023 Bytes"));
  auto* label = form_.statusBar()->findChild<QLabel*>(QStringLiteral("StatusPanel1"));
  ASSERT_NE(label, nullptr);
  const int frame = form_.frameGeometry().width() - form_.width();
  for (int outer = kNarrowWidth + 1; outer <= 1100; ++outer) {
    Resize(outer - frame, 600);
    for (const QString& text : countdowns) {
      form_.SetPanel(PANEL_COUNTDOWN, text);
      const QString first = text.left(text.indexOf(QLatin1Char(',')));
      const QString seen = label->text();
      ASSERT_TRUE(label->isVisible()) << outer;
      EXPECT_TRUE(seen.startsWith(first))
          << outer << " px shows \"" << seen.toStdString() << "\" for \"" << text.toStdString() << "\"";
      EXPECT_LE(label->fontMetrics().horizontalAdvance(seen), label->contentsRect().width()) << outer << " px";
    }
  }
}

// The wait panels float over the middle of their lists and stay readable while the
// lists are switched off with the other command controls.
TEST_F(MainWindowLayout, WaitPanelsAreCentredOverTheirListsAndReadable) {
  const RestorePage& restore = form_.Restore();
  Show(restore.TabSheet2);
  form_.EnableMainControls(false);
  restore.Panel1->show();
  restore.Panel2->show();
  for (const QSize& size : {QSize(640, 480), QSize(1024, 768)}) {
    Resize(size.width(), size.height());
    const std::pair<QLabel*, QTreeWidget*> panels[] = {{restore.Panel1, restore.HistorV},
                                                       {restore.Panel2, restore.ResDir}};
    for (const auto& [panel, list] : panels) {
      const std::string where = name_of(panel) + " at " + std::to_string(size.width());
      EXPECT_FALSE(list->isEnabled()) << where;
      EXPECT_TRUE(panel->isEnabled()) << where << ": not greyed out with its list";
      const QPoint centre = list->mapTo(restore.TabSheet2, list->rect().center());
      const QPoint panel_centre = panel->mapTo(restore.TabSheet2, panel->rect().center());
      EXPECT_LE((centre - panel_centre).manhattanLength(), 2) << where;
      QWidget* on_top = restore.TabSheet2->childAt(centre);
      EXPECT_TRUE(on_top == panel || panel->isAncestorOf(on_top)) << where;
    }
  }
}

}  // namespace
}  // namespace brisko::test
