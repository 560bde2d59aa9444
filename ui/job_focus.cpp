#include "ui/job_focus.h"

#include <QApplication>
#include <QWidget>

namespace brisko {

namespace {

// Qt's own move: the control that had the focus was just switched off or hidden.
bool left_by_qt(const QWidget* old, const QWidget* window) {
  return old && old->window() == window && (!old->isEnabled() || !old->isVisible());
}

}  // namespace

JobFocus::JobFocus(QWidget* window) : QObject(window), window_(window) {
  connect(qApp, &QApplication::focusChanged, this, &JobFocus::Moved);
}

void JobFocus::ControlsOff() {
  if (held_) return;
  held_ = true;
  user_moved_ = false;
  before_ = window_->focusWidget();
}

void JobFocus::ControlsOn() {
  if (!held_) return;
  held_ = false;
  QWidget* before = before_;
  before_.clear();
  if (!before || user_moved_ || !before->isEnabled() || !before->isVisible()) return;
  before->setFocus(Qt::OtherFocusReason);
}

void JobFocus::ByProgram(const std::function<void()>& change) {
  ++by_program_;
  change();
  --by_program_;
}

void JobFocus::Moved(QWidget* old, QWidget* now) {
  // Focus leaving for a box or another window changes nothing here.
  if (!held_ || !now || now->window() != window_) return;
  // Coming back from a box or another window, the focus lands where the window
  // kept it, wherever the job moved it meanwhile.
  if (by_program_ > 0 || !old || old->window() != window_ || left_by_qt(old, window_)) return;
  user_moved_ = true;
}

}  // namespace brisko
