#include "ui/qt_window_services.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>

#include "platform/thread.h"
#include "ui/unit1.h"

namespace brisko {

namespace {

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Standard output gets Unix line ends.
void echo_stdout(const std::string& text) {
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
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void prepare_display_environment() {
  if (env_set("QT_QPA_PLATFORM")) return;
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool running_headless() {
  QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return true;
  return !env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY");
}

void install_ui_dispatcher() {
  Dispatcher& d = Dispatcher::Instance();
  d.SetUiThread();
  d.SetWakeup([] {
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [] { Dispatcher::Instance().Pump(); }, Qt::QueuedConnection);
  });
}

void QtWindowServices::StatusInsert(const std::string& prefix, const std::string& text, TColor colour) {
  form_.Log().Insert(prefix, text, colour);
  if (headless_) echo_stdout(prefix + text);
}

// Standard output cannot take back what it showed; the replaced figures are
// progress only.
void QtWindowServices::StatusReplaceTail(const std::string& text, TColor colour) {
  form_.Log().ReplaceTail(text, colour);
}

void QtWindowServices::InfoBox(const std::string& text) {
  if (headless_) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
    return;
  }
  QMessageBox::information(form_.isVisible() ? &form_ : nullptr, QStringLiteral("Brisko Copia Remota"), qs(text),
                           QMessageBox::Ok);
}

bool QtWindowServices::QueryText(const std::string& caption, const std::string& prompt, std::string& answer) {
  if (headless_) {
    std::fprintf(stderr, "%s\n", prompt.c_str());
    std::fflush(stderr);
    return false;
  }
  bool ok = false;
  QString typed = QInputDialog::getText(&form_, qs(caption), qs(prompt), QLineEdit::Normal, qs(answer), &ok);
  if (ok) answer = typed.toStdString();
  return ok;
}

void QtWindowServices::SetStatusPanel(StatusPanel panel, const std::string& text) { form_.SetPanel(panel, qs(text)); }

void QtWindowServices::SetCaption(const std::string& caption) { form_.setWindowTitle(qs(caption)); }

void QtWindowServices::ShowStatusWindow() { form_.ShowStatusPage(); }

}  // namespace brisko
