#include "ui/qt_window_services.h"

#include <QApplication>
#include <QEventLoop>
#include <QInputDialog>
#include <QMessageBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QPushButton>

#include <cstdio>

#include "core/bdef.h"
#include "core/globals.h"
#include "platform/thread.h"
#include "ui/definitions_page.h"
#include "ui/directory_browsing.h"
#include "ui/log_history.h"
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/restore_page.h"
#include "ui/scheduler_page.h"
#include "ui/small_dialogs.h"
#include "ui/support_page.h"
#include "ui/ui_batch.h"

namespace brisko {

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Standard output gets Unix line ends; it is flushed once per batch of lines (at
// once outside a batch), so a line is never left in the buffer past its batch.
// line_open follows whether the output ends inside a line.
void echo_stdout(const std::string& prefix, const std::string& body, bool& line_open) {
  std::string text = prefix + body;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += '\n';
      continue;
    }
    out += text[i];
  }
  if (out.empty()) return;
  line_open = out.back() != '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  static const char owner = 0;
  if (ui_batch::Active())
    ui_batch::Defer(&owner, [] { std::fflush(stdout); });
  else
    std::fflush(stdout);
}

// A box's text on standard error, for the log of a run nobody watches.
void echo_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

// A posted refresh (a status line, a progress figure, a counter) waits at most this
// long for the ones behind it, so that a steady stream of them is laid out and
// painted a few dozen times a second instead of once per line; no eye sees the wait.
constexpr int kBatchGatherMs = 20;

void pump() { Dispatcher::Instance().Pump(); }

// The one timer that gathers posted refreshes; made on the UI thread at first use.
void start_gather_timer(QCoreApplication* app) {
  static QPointer<QTimer> timer;
  if (!timer) {
    timer = new QTimer(app);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, app, pump);
  }
  if (!timer->isActive()) timer->start(kBatchGatherMs);
}

}  // namespace

void install_ui_dispatcher() {
  Dispatcher& d = Dispatcher::Instance();
  d.SetUiThread();
  ui_batch::Install();
  d.SetWakeup([](Dispatcher::Wake wake) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (wake == Dispatcher::Wake::Now)
      QMetaObject::invokeMethod(app, pump, Qt::QueuedConnection);
    else
      QMetaObject::invokeMethod(app, [app] { start_gather_timer(app); }, Qt::QueuedConnection);
  });
}

QtWindowServices::QtWindowServices(MainWindow& form, bool headless) : form_(form), headless_(headless) {}

QtWindowServices::~QtWindowServices() = default;

AccessPasswordDialog& QtWindowServices::PassForm() {
  if (!pass_form_) pass_form_ = std::make_unique<AccessPasswordDialog>(&form_);
  return *pass_form_;
}

void QtWindowServices::StatusInsert(const std::string& prefix, const std::string& text, TColor colour) {
  form_.Logs().Log().Insert(prefix, text, colour);
  if (headless_) echo_stdout(prefix, text, echo_line_open_);
}

// Standard output cannot take back what it showed; the replaced figures are
// progress only.
void QtWindowServices::StatusReplaceTail(const std::string& text, TColor colour) {
  form_.Logs().Log().ReplaceTail(text, colour);
}

// The window starts afresh; standard output cannot, but its next text starts on a
// line of its own (what follows a clear never begins with a line end).
void QtWindowServices::StatusClear() {
  form_.Logs().Log().Clear();
  if (headless_ && echo_line_open_) echo_stdout("\n", "", echo_line_open_);
}

void QtWindowServices::StatusMakeRoom(int lines) { form_.Logs().Log().MakeRoom(lines); }

QWidget* QtWindowServices::Parent() { return form_.isVisible() ? &form_ : nullptr; }

void QtWindowServices::InfoBox(const std::string& text) {
  // A box runs an event loop of its own: what was handed over before it is shown first.
  ui_batch::FinishAll();
  if (headless_) return echo_stderr(text);
  QMessageBox box(QMessageBox::Information, QStringLiteral("Brisko Copia Remota"), QString(), QMessageBox::Ok,
                  Parent());
  prepare_message_box(box, qs(text));
  box.exec();
}

bool QtWindowServices::QueryText(const std::string& caption, const std::string& prompt, std::string& answer) {
  ui_batch::FinishAll();
  if (headless_) {
    echo_stderr(prompt);
    return false;
  }
  bool ok = false;
  QString typed = QInputDialog::getText(&form_, qs(caption), qs(prompt), QLineEdit::Normal, qs(answer), &ok);
  if (ok) answer = typed.toStdString();
  return ok;
}

bool QtWindowServices::Confirm(const std::string& caption, const std::string& text) {
  ui_batch::FinishAll();
  if (headless_) {
    echo_stderr(text);
    return kHeadlessConfirm;
  }
  // Spanish button texts; No is the default and what Escape or closing gives.
  QMessageBox box(QMessageBox::Question, qs(caption), QString(), QMessageBox::NoButton, Parent());
  prepare_message_box(box, qs(text));
  QPushButton* yes = box.addButton(QStringLiteral("Sí"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

PasswordAnswer QtWindowServices::AskAccessPassword() {
  ui_batch::FinishAll();
  if (headless_) {
    echo_stderr("Clave de Acceso:");
    return {};
  }
  AccessPasswordDialog& dialog = PassForm();
  dialog.exec();
  PasswordAnswer answer = dialog.Answer();
  // The typed password is not left in the field once it has been read.
  dialog.Edit1->clear();
  return answer;
}

CancelAnswer QtWindowServices::AskCancelTask() {
  ui_batch::FinishAll();
  if (headless_) {
    echo_stderr(kCancelTaskText);
    return kHeadlessCancel;
  }
  CancelTaskDialog dialog(Parent());
  dialog.exec();
  return dialog.Answer();
}

ContinueAnswer QtWindowServices::AskContinueBackup() {
  ui_batch::FinishAll();
  if (headless_) {
    echo_stderr(kContinueBackupText);
    return kHeadlessContinue;
  }
  ContinueBackupDialog dialog(Parent());
  dialog.exec();
  return dialog.Answer();
}

OverwriteAnswer QtWindowServices::AskOverwrite() {
  ui_batch::FinishAll();
  if (headless_) {
    echo_stderr(kOverwriteText);
    return kHeadlessOverwrite;
  }
  OverwriteDialog dialog(Parent());
  dialog.exec();
  return dialog.Answer();
}

void QtWindowServices::ShowMissedRuns(const std::vector<MissedRun>& runs) {
  ui_batch::FinishAll();
  if (headless_) {
    std::string text = kMissedRunsText;
    for (const MissedRun& run : runs) {
      text += "\n" + run.text;
      for (const std::string& child : run.children) text += "\n    " + child;
    }
    return echo_stderr(text);
  }
  MissedRunsDialog dialog(Parent());
  dialog.Fill(runs);
  dialog.exec();
}

void QtWindowServices::ShowAbout() {
  ui_batch::FinishAll();
  const Globals& gl = g();
  QString version = about_version_line(gl.version_major, gl.version_minor, gl.version_release, gl.version_build);
  if (headless_) return echo_stderr("Brisko Copia Remota\n" + version.toStdString());
  AboutDialog dialog(version, Parent());
  dialog.exec();
}

void QtWindowServices::SetStatusPanel(StatusPanel panel, const std::string& text) { form_.SetPanel(panel, qs(text)); }

void QtWindowServices::SetCaption(const std::string& caption) { form_.setWindowTitle(qs(caption)); }

void QtWindowServices::EnableMainControls(bool enabled, bool refresh) {
  form_.EnableMainControls(enabled);
  if (refresh && g().current_bdef) g().current_bdef->LoadHistory();
}

void QtWindowServices::EnableCancel(bool enabled) { form_.EnableCancel(enabled); }

void QtWindowServices::WaitServingWindow(const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  QTimer look;
  // What is waited for (another operation's end) sends no event of its own.
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  look.start(10);
  loop.exec();
}

void QtWindowServices::ShowStatusWindow() {
  form_.ShowPageForJob([this] { form_.Logs().ShowStatusWindow(); });
}
void QtWindowServices::ShowRestorePage() {
  form_.ShowPageForJob([this] { form_.Restore().Show(); });
}

// The other views and the drive trees come with their pages.
void QtWindowServices::ViewChanged(View view) {
  if (view == View::ShutdownItem) form_.ShowShutdownItem();
  form_.Definitions().Render(view);
  if (view == View::Schedule) form_.Scheduler().ShowSchedule();
  if (view == View::ScheduleQueue) form_.Scheduler().ShowQueue();
  form_.Restore().Render(view);
}
void QtWindowServices::RebuildHistoryTree() { form_.Logs().History().Rebuild(); }
void QtWindowServices::FillDriveTrees() { form_.Browsing().FillDriveTrees(); }

// Without a display there is nobody to find the icon: the caller minimises instead.
bool QtWindowServices::TrayIconAvailable() { return !headless_ && form_.TrayAvailable(); }

void QtWindowServices::ShowTrayIcon() {
  if (TrayIconAvailable()) form_.ShowTrayIcon();
}

void QtWindowServices::HideTrayIcon() { form_.HideTrayIcon(); }

// Hidden behind the notification-area icon means minimised too.
bool QtWindowServices::MainWindowMinimized() { return form_.isMinimized() || form_.isHidden(); }

void QtWindowServices::ClearSupportMessage() {
  form_.Support().ClearMessage();
}

void QtWindowServices::SetMainWindowVisible(bool visible) {
  // Only a window the scan hid comes back: a minimised or hidden start stays so.
  if (!visible) {
    hidden_for_scan_ = form_.isVisible() && !form_.isMinimized();
    if (hidden_for_scan_) form_.hide();
    return;
  }
  if (hidden_for_scan_) form_.show();
  hidden_for_scan_ = false;
}

}  // namespace brisko
