#pragma once
// The "Planificador" page: the current definition's one-off, weekly and monthly
// runs, and the queue of every planned run. The controls mirror the views' schedule
// record: the definitions object shows a record by filling the model and telling
// the window, and every edit here is written back to the model at once.
//
// The enable handlers follow the boxes' toggled signal, so they run whether the
// user or the program sets a box; the loader sets a group's "Habilitar" box before
// its values.
#include <QObject>

#include <array>

#include "core/sched_record.h"

class QButtonGroup;
class QCalendarWidget;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;
class QTimeEdit;
class QTreeWidget;
class QWidget;

namespace brisko {

class SchedulerPage : public QObject {
  Q_OBJECT

 public:
  // Adds the page to the tab area: the schedule's controls in a scroll box, the
  // two buttons below it.
  explicit SchedulerPage(QTabWidget* pages);

  // The controls of one week day, row 0 Sunday .. 6 Saturday.
  struct DayControls {
    QCheckBox* Enable = nullptr;
    QRadioButton* Full = nullptr;
    QRadioButton* Incr = nullptr;
    QTimeEdit* Time = nullptr;
    QCheckBox* ShutDown = nullptr;
    QButtonGroup* Kind = nullptr;
  };

  // Shows the views' schedule record (the definitions object changed it).
  void ShowSchedule();
  // Fills SchedQueueView from the views' queue nodes, every node expanded.
  void ShowQueue();
  // The controls as a schedule record.
  ScheduleRecord Read() const;

  // "Aplicar Cambios" and "Cancelar Cambios".
  void ApplyChanges();
  void CancelChanges();

  // ---- controls ----
  QWidget* TabSheet4 = nullptr;
  QLabel* Label5 = nullptr;  // "PLANIFICADOR"
  QScrollArea* ScrollBox1 = nullptr;
  QPushButton* BitBtn4 = nullptr;   // "Aplicar Cambios"
  QPushButton* BitBtn11 = nullptr;  // "Cancelar Cambios"
  QCheckBox* SchdPuntualEnable = nullptr;
  QCalendarWidget* SchdPuntualDate = nullptr;
  QTimeEdit* SchdPuntualTime = nullptr;
  QRadioButton* SchdPuntualFull = nullptr;
  QRadioButton* SchdPuntualIncr = nullptr;
  QCheckBox* SchdPuntualShutDown = nullptr;
  QButtonGroup* PuntualKind = nullptr;
  std::array<DayControls, 7> weekday_controls;
  QCheckBox* SchdMensualEnable = nullptr;
  QTimeEdit* SchdTimerFull = nullptr;
  QCheckBox* ShutDownFull = nullptr;
  QTimeEdit* SchdTimerIncr = nullptr;
  QCheckBox* ShutDownIncr = nullptr;
  // ChkMF1 .. ChkMF31, then ChkMI1 .. ChkMI31.
  std::array<QCheckBox*, 62> month_day_boxes{};
  QTreeWidget* SchedQueueView = nullptr;

 private:
  // The page with its scroll box and buttons; returns the scroll box's inside.
  QWidget* BuildPage(QTabWidget* pages);
  QWidget* BuildPuntual(QWidget* parent);
  QWidget* BuildWeekly(QWidget* parent);
  QWidget* BuildMonthly(QWidget* parent);
  QWidget* BuildMonthDays(QWidget* parent, const char* name, const char* caption, bool full);
  void BindHandlers();

  // The handlers of the enable boxes and the day boxes.
  void SchdPuntualEnableClick(bool checked);
  void SchdWeekDayClick(int day, bool checked);
  void SchdMensualEnableClick(bool checked);
  void MonthDayClick(int index, bool checked);

  // Writes the controls into the views' record, unless the record is being shown.
  void Edited();

  bool showing_ = false;
};

}  // namespace brisko
