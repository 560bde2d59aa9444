#pragma once
// Where the keyboard focus goes when a job gives the command controls back: to the
// control that had it when the job switched them off, unless the user put it
// elsewhere meanwhile or that control is hidden or off by then. Qt moves the focus
// on by itself whenever the control holding it is switched off or hidden, and the
// window switches controls and pages for the job: none of those moves is the user's.
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace brisko {

class JobFocus : public QObject {
  Q_OBJECT

 public:
  explicit JobFocus(QWidget* window);

  // The controls go off: the first time in a job, where the focus is is noted.
  void ControlsOff();
  // The controls are back: the focus returns to the noted control where it may.
  void ControlsOn();
  // A change the window makes for the job, which may move the focus on.
  void ByProgram(const std::function<void()>& change);

 private:
  void Moved(QWidget* old, QWidget* now);

  QWidget* window_;
  bool held_ = false;
  bool user_moved_ = false;
  int by_program_ = 0;
  QPointer<QWidget> before_;
};

}  // namespace brisko
