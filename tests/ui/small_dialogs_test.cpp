// The small dialogs and the questions of the Qt window services: texts, the modal
// result of each button, Enter and Escape, the ways a dialog may (or may not) be
// closed, the answers given on the window's thread to a worker, and the headless
// answers.
#include "ui/small_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "core/globals.h"
#include "core/restore_tree.h"
#include "platform/thread.h"
#include "support/qt_environment.h"
#include "support/recorder.h"
#include "ui/main_window.h"
#include "ui/qt_window_services.h"
#include "ui/tray_icon.h"
#include "ui/image_list.h"

BRISKO_QT_TEST_APPLICATION("test_small_dialogs");

namespace brisko::test {
namespace {

// Gathers the text of every QLabel below the widget, in the order findChildren returns them, so
// the tests that compare whole lists fail on an extra, missing or reordered label.
QStringList label_texts(const QWidget& w) {
  QStringList out;
  for (const QLabel* l : w.findChildren<QLabel*>()) out << l->text();
  return out;
}

TEST(SmallDialogs, CaptionsTextsAndButtons) {
  AccessPasswordDialog pass;
  EXPECT_EQ(pass.windowTitle(), QStringLiteral("Clave de acceso"));
  EXPECT_EQ(label_texts(pass), QStringList{QStringLiteral("Clave de Acceso:")});
  EXPECT_EQ(pass.SavePass->text(), QStringLiteral("Guardar clave"));
  EXPECT_EQ(pass.Edit1->echoMode(), QLineEdit::Password);
  // The mask character is read through the edit's style hint rather than a widget property, so the
  // '#' has to come from the style that the dialog gives its password field.
  EXPECT_EQ(pass.Edit1->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, pass.Edit1), '#');
  // Joining the two button texts with "|" checks both in one comparison, and a failure prints both
  // texts together.
  EXPECT_EQ(pass.BitBtn1->text() + "|" + pass.BitBtn2->text(), QStringLiteral("Aceptar|Cancelar"));

  CancelTaskDialog cancel;
  EXPECT_EQ(cancel.windowTitle(), QStringLiteral("Detener tarea"));
  EXPECT_EQ(label_texts(cancel), QStringList{QStringLiteral("¿ Desea detener la tarea en curso ?")});
  EXPECT_EQ(cancel.BitBtn1->text() + "|" + cancel.BitBtn3->text(), QStringLiteral("Sí|No"));
  // Only this question keeps a close box; the continue and overwrite dialogs below are checked for
  // its absence, and the later tests show how each of them handles being closed.
  EXPECT_TRUE(cancel.windowFlags() & Qt::WindowCloseButtonHint) << "it has a close box";

  ContinueBackupDialog cont;
  EXPECT_EQ(cont.windowTitle(), QStringLiteral("Continuar copia incompleta"));
  EXPECT_EQ(label_texts(cont), (QStringList{QStringLiteral("ATENCION: Copia incompleta."),
                                            QStringLiteral("La última copia de seguridad llevada a cabo"),
                                            QStringLiteral("sobre la definición seleccionada no se completó.")}));
  EXPECT_EQ(cont.BitBtn1->text() + "|" + cont.BitBtn2->text(), QStringLiteral("Continuar Copia|Nueva Copia"));
  EXPECT_FALSE(cont.windowFlags() & Qt::WindowCloseButtonHint);

  OverwriteDialog over;
  EXPECT_EQ(over.windowTitle(), QStringLiteral("¿ Sobreescribir ?"));
  EXPECT_EQ(label_texts(over), (QStringList{QStringLiteral("La carpeta o fichero destino existe."),
                                            QStringLiteral("¿ Desea sobreescribirlo ?")}));
  EXPECT_FALSE(over.windowFlags() & Qt::WindowCloseButtonHint);

  MissedRunsDialog events;
  EXPECT_EQ(events.windowTitle(), QStringLiteral("Eventos"));
  EXPECT_EQ(label_texts(events),
            (QStringList{QStringLiteral("¡¡¡ ATENCION !!!"),
                         QStringLiteral("Las siguientes copias de seguridad planificadas no se  pudieron"),
                         QStringLiteral("realizar debido a que su ordenador o el programa de copia no se"),
                         QStringLiteral("encontraban operativos en la fecha planificada.")}));
  EXPECT_EQ(events.BitBtn1->text(), QStringLiteral("Aceptar"));

  AboutDialog about(QStringLiteral("Versión: 1.0.0.1"));
  EXPECT_EQ(about.windowTitle(), QStringLiteral("Acerca de ..."));
  // The about box also holds other labels, such as the version line passed to its constructor, so
  // only the presence of the product name is checked.
  EXPECT_TRUE(label_texts(about).contains(QStringLiteral("Brisko Copia Remota")));
  EXPECT_EQ(about.Button1->text(), QStringLiteral("Aceptar"));
}

// Each button ends its dialog with the result its callers read.
TEST(SmallDialogs, EachButtonGivesItsModalResult) {
  // Each case builds its own dialog, so one button's result can't carry over into the next case;
  // the static_cast in each button picker is valid only because the matching make built exactly
  // that type.
  struct Case {
    const char* what;
    std::function<QDialog*()> make;
    std::function<QPushButton*(QDialog*)> button;
    int result;
  } cases[] = {
      {"Aceptar", [] { return new AccessPasswordDialog; },
       [](QDialog* d) { return static_cast<AccessPasswordDialog*>(d)->BitBtn1; }, 1},
      {"Cancelar", [] { return new AccessPasswordDialog; },
       [](QDialog* d) { return static_cast<AccessPasswordDialog*>(d)->BitBtn2; }, 2},
      {"Sí", [] { return new CancelTaskDialog; }, [](QDialog* d) { return static_cast<CancelTaskDialog*>(d)->BitBtn1; },
       1},
      {"No", [] { return new CancelTaskDialog; }, [](QDialog* d) { return static_cast<CancelTaskDialog*>(d)->BitBtn3; },
       2},
      {"Continuar Copia", [] { return new ContinueBackupDialog; },
       [](QDialog* d) { return static_cast<ContinueBackupDialog*>(d)->BitBtn1; }, 1},
      {"Nueva Copia", [] { return new ContinueBackupDialog; },
       [](QDialog* d) { return static_cast<ContinueBackupDialog*>(d)->BitBtn2; }, 4},
      {"Eventos", [] { return new MissedRunsDialog; },
       [](QDialog* d) { return static_cast<MissedRunsDialog*>(d)->BitBtn1; }, 1},
      {"Acerca de", [] { return new AboutDialog(QString()); },
       [](QDialog* d) { return static_cast<AboutDialog*>(d)->Button1; }, 1},
  };
  // The unique_ptr deletes each dialog at the end of its pass; show() comes first so that the
  // isVisible check after the click proves the button actually hid the dialog.
  for (const Case& c : cases) {
    std::unique_ptr<QDialog> d(c.make());
    d->show();
    c.button(d.get())->click();
    EXPECT_FALSE(d->isVisible()) << c.what;
    EXPECT_EQ(d->result(), c.result) << c.what;
  }
}

// Three separate dialogs are used so that each key starts from a freshly shown dialog with an
// untouched field.
TEST(SmallDialogs, PasswordEnterAcceptsOnlyATypedPasswordAndEscapeCancels) {
  AccessPasswordDialog empty;
  empty.show();
  // The key goes to the field itself, where Enter would normally reach a default button; the
  // dialog staying open shows that an empty field blocks acceptance.
  QTest::keyClick(empty.Edit1, Qt::Key_Return);
  EXPECT_TRUE(empty.isVisible()) << "Enter in an empty field does nothing";

  AccessPasswordDialog typed;
  typed.show();
  QTest::keyClicks(typed.Edit1, QStringLiteral("clave 1"));
  // The save box is set before Enter, so the Answer read after the dialog has closed must still
  // carry both the typed text and the flag.
  typed.SavePass->setChecked(true);
  QTest::keyClick(typed.Edit1, Qt::Key_Return);
  EXPECT_FALSE(typed.isVisible());
  PasswordAnswer a = typed.Answer();
  EXPECT_TRUE(a.accepted);
  EXPECT_EQ(a.password, "clave 1");
  EXPECT_TRUE(a.save);

  AccessPasswordDialog escaped;
  escaped.show();
  QTest::keyClicks(escaped.Edit1, QStringLiteral("x"));
  // Escape after text has been typed still cancels, and Answer then reports not accepted whatever
  // the field holds.
  QTest::keyClick(escaped.Edit1, Qt::Key_Escape);
  EXPECT_FALSE(escaped.isVisible());
  EXPECT_EQ(escaped.result(), kResultCancel);
  EXPECT_FALSE(escaped.Answer().accepted);
}

TEST(SmallDialogs, CancelQuestionClosedOrEscapedGoesOn) {
  CancelTaskDialog closed;
  closed.show();
  // close() here stands for the window's close box, which this dialog has, and the result is the
  // same kResultCancel that Escape gives.
  closed.close();
  EXPECT_EQ(closed.result(), kResultCancel);
  EXPECT_EQ(closed.Answer(), CancelAnswer::GoOn) << "closing the box counts as No";

  CancelTaskDialog escaped;
  escaped.show();
  // The key is sent to the dialog rather than to a button; the dialog staying visible shows that
  // no button acts as a default.
  QTest::keyClick(&escaped, Qt::Key_Return);
  EXPECT_TRUE(escaped.isVisible()) << "Enter chooses nothing";
  QTest::keyClick(&escaped, Qt::Key_Escape);
  EXPECT_FALSE(escaped.isVisible());
  EXPECT_EQ(escaped.Answer(), CancelAnswer::GoOn);

  CancelTaskDialog stop;
  stop.show();
  stop.BitBtn1->click();
  EXPECT_EQ(stop.Answer(), CancelAnswer::Stop);
}

// Without a cancel button Escape does nothing; the window system can still close
// the continue question, which then chooses neither copy.
TEST(SmallDialogs, DialogsWithoutACancelButtonIgnoreEscape) {
  ContinueBackupDialog cont;
  cont.show();
  // Escape and Return are both sent before the single visibility check, so neither key may close
  // the continue question.
  QTest::keyClick(&cont, Qt::Key_Escape);
  QTest::keyClick(&cont, Qt::Key_Return);
  EXPECT_TRUE(cont.isVisible());
  cont.close();
  EXPECT_FALSE(cont.isVisible());
  // Closed is an answer of its own, distinct from both Continuar and Nueva, so callers can tell
  // that no copy was chosen.
  EXPECT_EQ(cont.Answer(), ContinueAnswer::Closed);

  MissedRunsDialog events;
  events.show();
  // The missed-runs notice ignores Escape but not Return; its single Aceptar button takes Enter
  // and yields kResultAccept.
  QTest::keyClick(&events, Qt::Key_Escape);
  EXPECT_TRUE(events.isVisible());
  QTest::keyClick(&events, Qt::Key_Return);
  EXPECT_FALSE(events.isVisible()) << "Enter presses its one button";
  EXPECT_EQ(events.result(), kResultAccept);
}

TEST(SmallDialogs, OverwriteClosesOnlyWithOneOfItsFourAnswers) {
  OverwriteDialog d;
  d.show();
  // Every way of leaving is tried on the same dialog, reject() and close() included, and only
  // after all four does the check run that it is still shown.
  d.reject();
  QTest::keyClick(&d, Qt::Key_Escape);
  QTest::keyClick(&d, Qt::Key_Return);
  d.close();
  EXPECT_TRUE(d.isVisible()) << "no way out but an answer";

  struct Case {
    QPushButton* OverwriteDialog::*button;
    OverwriteAnswer answer;
    const char* text;
  } cases[] = {
      {&OverwriteDialog::BitBtn1, OverwriteAnswer::Yes, "Si"},
      {&OverwriteDialog::BitBtn2, OverwriteAnswer::YesToAll, "Si a todo"},
      {&OverwriteDialog::BitBtn4, OverwriteAnswer::No, "No"},
      {&OverwriteDialog::BitBtn3, OverwriteAnswer::NoToAll, "No a todo"},
  };
  for (const auto& c : cases) {
    OverwriteDialog one;
    one.show();
    QPushButton* b = one.*c.button;
    // The expected text goes through fromUtf8 because the table holds narrow C strings.
    EXPECT_EQ(b->text(), QString::fromUtf8(c.text));
    b->click();
    EXPECT_FALSE(one.isVisible()) << c.text;
    EXPECT_EQ(one.Answer(), c.answer) << c.text;
  }
}

TEST(SmallDialogs, MissedRunsAndTheVersionLine) {
  MissedRunsDialog events;
  // Fill takes a heading with its detail lines; "Correo" has none, so it must become a top-level
  // item with no children.
  events.Fill({{"Definición 'Fotos'", {"Fecha: 29/10/2007", "Tipo: Completa"}}, {"Definición 'Correo'", {}}});
  ASSERT_EQ(events.TreeView1->topLevelItemCount(), 2);
  EXPECT_EQ(events.TreeView1->topLevelItem(0)->childCount(), 2);
  EXPECT_TRUE(events.TreeView1->topLevelItem(0)->isExpanded());
  EXPECT_EQ(events.TreeView1->topLevelItem(1)->text(0), QStringLiteral("Definición 'Correo'"));
  // Pictured as the queue of planned copies pictures them.
  EXPECT_EQ(picture_of(events.TreeView1->topLevelItem(0)), IMAGE_COPY);
  // Headings and their detail lines get different pictures: a copy for the definition and a day
  // log for each line.
  EXPECT_EQ(picture_of(events.TreeView1->topLevelItem(0)->child(0)), IMAGE_DAY_LOG);
  // Beyond the recorded picture, a real icon has to be set on the item.
  EXPECT_FALSE(events.TreeView1->topLevelItem(0)->icon(0).isNull());

  // The four numbers are joined with dots after "Versión: "; with a leading 0, as in (0, 2, 6,
  // 88), the result is an empty string instead.
  EXPECT_EQ(about_version_line(3, 2, 6, 88), QStringLiteral("Versión: 3.2.6.88"));
  EXPECT_EQ(about_version_line(0, 2, 6, 88), QString());
  AboutDialog about(about_version_line(1, 0, 0, 1));
  EXPECT_EQ(about.Label10->text(), QStringLiteral("Versión: 1.0.0.1"));
}

// Presses a button of the modal dialog that opens next, once it is shown.
void answer_next_dialog(const std::function<void(QWidget*)>& act) {
  // A zero-delay timer fires from the event loop that the modal question runs, so the dialog is
  // already the active modal widget when act runs.
  QTimer::singleShot(0, [act] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    act(modal);
  });
}

// Buttons are looked up by object name, so these tests depend on the dialogs naming their buttons
// BitBtn1 and so on.
void click(QWidget* dialog, const char* button) { dialog->findChild<QPushButton*>(QLatin1String(button))->click(); }

// The Qt questions give the same typed answers that the recorder hands the tests
// of the workers, for every way a person can answer.
TEST(QtWindowServices, QuestionsAnswerAsTheRecorderDoes) {
  Globals globals;
  // The test points the services at its own Globals and sets the pointer back to null at the end,
  // so no later test sees a dead object.
  services().globals = &globals;
  MainWindow form;
  // The false flag means real dialogs are shown; the headless test further down passes true and
  // gets immediate answers with no dialog.
  QtWindowServices ws(form, false);
  Recorder rec;

  const std::pair<const char*, CancelAnswer> cancels[] = {{"BitBtn1", CancelAnswer::Stop},
                                                          {"BitBtn3", CancelAnswer::GoOn}};
  // The answering click is queued before the Ask call, because that call blocks inside the
  // dialog's modal loop until some button ends it.
  for (const auto& [button, want] : cancels) {
    answer_next_dialog([b = button](QWidget* d) { click(d, b); });
    EXPECT_EQ(ws.AskCancelTask(), want) << button;
    // The recorder returns the answer queued for it, so each typed answer from a real dialog is
    // compared with the recorder's version of the same answer.
    rec.QueueCancel(want);
    EXPECT_EQ(rec.AskCancelTask(), want);
  }
  const std::pair<const char*, ContinueAnswer> continues[] = {
      {"BitBtn1", ContinueAnswer::Continue}, {"BitBtn2", ContinueAnswer::NewCopy}, {nullptr, ContinueAnswer::Closed}};
  for (const auto& [button, want] : continues) {
    // A null button name means the dialog is closed through its window instead of a button, which
    // must yield Closed.
    answer_next_dialog([b = button](QWidget* d) { b ? click(d, b) : (void)d->close(); });
    EXPECT_EQ(ws.AskContinueBackup(), want);
    rec.QueueContinue(want);
    EXPECT_EQ(rec.AskContinueBackup(), want);
  }
  const std::pair<const char*, OverwriteAnswer> overwrites[] = {{"BitBtn1", OverwriteAnswer::Yes},
                                                                {"BitBtn2", OverwriteAnswer::YesToAll},
                                                                {"BitBtn4", OverwriteAnswer::No},
                                                                {"BitBtn3", OverwriteAnswer::NoToAll}};
  for (const auto& [button, want] : overwrites) {
    answer_next_dialog([b = button](QWidget* d) { click(d, b); });
    EXPECT_EQ(ws.AskOverwrite(), want) << button;
    rec.QueueOverwrite(want);
    EXPECT_EQ(rec.AskOverwrite(), want);
  }
  // Headless, the recorder gives what a closed dialog gives.
  EXPECT_EQ(rec.AskCancelTask(), kHeadlessCancel);
  // With nothing queued, the recorder's answer to the continue question is Closed.
  EXPECT_EQ(rec.AskContinueBackup(), ContinueAnswer::Closed);
  services().globals = nullptr;
}

TEST(QtWindowServices, PasswordFieldIsClearedAfterUse) {
  MainWindow form;
  QtWindowServices ws(form, false);
  answer_next_dialog([](QWidget* d) {
    auto* pass = static_cast<AccessPasswordDialog*>(d);
    QTest::keyClicks(pass->Edit1, QStringLiteral("secreto"));
    pass->SavePass->setChecked(true);
    pass->BitBtn1->click();
  });
  // The answer has to keep "secreto" even though the shared dialog's field is emptied right
  // afterwards, as the next check shows.
  PasswordAnswer a = ws.AskAccessPassword();
  EXPECT_TRUE(a.accepted);
  EXPECT_EQ(a.password, "secreto");
  EXPECT_TRUE(a.save);
  EXPECT_TRUE(ws.PassForm().Edit1->text().isEmpty());

  // PassForm returns the same dialog every time, so each question must find the field empty,
  // whether the previous one ended in Aceptar or Cancelar.
  answer_next_dialog([](QWidget* d) {
    auto* pass = static_cast<AccessPasswordDialog*>(d);
    EXPECT_TRUE(pass->Edit1->text().isEmpty()) << "the next question starts empty";
    QTest::keyClicks(pass->Edit1, QStringLiteral("otra"));
    pass->BitBtn2->click();
  });
  EXPECT_FALSE(ws.AskAccessPassword().accepted);
  EXPECT_TRUE(ws.PassForm().Edit1->text().isEmpty());
}

// A worker's question is shown on the window's thread while the worker waits.
TEST(QtWindowServices, WorkerAsksThroughTheWindowThread) {
  // The dispatcher is installed before run_on_ui is used, so work handed over from the worker
  // thread can reach the window thread.
  install_ui_dispatcher();
  MainWindow form;
  QtWindowServices ws(form, false);
  std::atomic<bool> done{false};
  std::atomic<bool> asked_on_ui{false};
  // The answer starts as GoOn, the opposite of what the click produces, so a question that never
  // gets asked fails the final check.
  CancelAnswer answer = CancelAnswer::GoOn;
  std::thread worker([&] {
    run_on_ui([&] {
      // This records whether the handed-over work really ran on the application's main thread and
      // not on the worker.
      asked_on_ui = QThread::currentThread() == QCoreApplication::instance()->thread();
      answer_next_dialog([](QWidget* d) { click(d, "BitBtn1"); });
      answer = ws.AskCancelTask();
    });
    // done is set only after run_on_ui returns, and the main thread stops pumping events at that
    // point; if run_on_ui returned before the question was answered, answer would still be GoOn
    // and the test would fail.
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_TRUE(asked_on_ui);
  EXPECT_EQ(answer, CancelAnswer::Stop);
}

TEST(QtWindowServicesHeadless, EveryQuestionAnswersAtOnceAndSaysWhatItAsked) {
  MainWindow form;
  // Headless mode shows no dialogs: each question answers at once and writes its text to standard
  // error, which is captured here.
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
  // Each fragment has to appear in the captured output; a missed run prints its heading, then each
  // detail on its own line indented by four spaces.
  for (const char* want : {"¿ Desea borrar la definición ?", "Clave de Acceso:", kCancelTaskText, "ATENCION: Copia incompleta.",
                           "¿ Desea sobreescribirlo ?", "Definición 'Fotos'\n    Tipo: Completa", "Brisko Copia Remota"})
    EXPECT_NE(err.find(want), std::string::npos) << want << "\n---\n" << err;

  // Even with availability forced to true, headless services report no tray icon, and showing it
  // leaves the tray hidden.
  form.SetTrayAvailability([] { return true; });
  EXPECT_FALSE(ws.TrayIconAvailable()) << "nobody could find the icon";
  ws.ShowTrayIcon();
  EXPECT_FALSE(form.Tray().Visible());
  ws.HideTrayIcon();
}

// The long confirmation texts of the window keep their own line breaks: the box is
// as wide as their longest line, so no word is left alone on a line.
TEST(SmallDialogs, ConfirmationBoxesAreWideEnoughForTheirLines) {
  // The texts use \r\n line breaks, and the box has to show them as plain line breaks with no \r
  // left in the text.
  const std::string texts[] = {
      "¡¡¡ ATENCION !!!\r\n\r\nSe va a proceder al borrado permanende de la definición de copia de seguridad "
      "seleccionada\r\njunto con todas las copias que se hayan llevado a cabo de la misma.\r\n\r\n¿ Desea continuar ?",
      "¡¡¡ ATENCION !!!\r\n\r\nSe va a proceder al borrado permanende de la copia de seguridad seleccionada\r\njunto "
      "con sus respectivas copias incrementales.\r\n\r\nEl proceso de borrado puede tardar varios minutos dependiendo "
      "de la cantidad\r\nde ficheros albergados en el servidor.\r\nPor favor, espere hasta el proceso "
      "finalice.\r\n\r\n¿ Desea continuar ?"};
  MainWindow form;
  QtWindowServices ws(form, false);
  for (const std::string& text : texts) {
    // The counters are reset for each text; the timer counts the label's lines and how many of
    // them fit the label's width.
    int lines = 0;
    int shown = 0;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      ASSERT_NE(label, nullptr);
      for (const QString& line : label->text().split(QLatin1Char('\n'))) {
        ++lines;
        if (label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(line)) ++shown;
      }
      EXPECT_FALSE(label->text().contains(QLatin1Char('\r')));
      // Clicking No ends the box, so Confirm has to return false for each text.
      for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("No")) b->click();
    });
    EXPECT_FALSE(ws.Confirm("Brisko Copia Remota", text));
    // More than four lines proves the text was really split on its line breaks and not shown as a
    // single line.
    EXPECT_GT(lines, 4);
    EXPECT_EQ(shown, lines) << "every line on a line of its own";
  }
}

}  // namespace
}  // namespace brisko::test
