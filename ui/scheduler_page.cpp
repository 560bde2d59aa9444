/*
 * Builds the scheduler tab and keeps its controls in step with g().views.SchedulePage.shown, a
 * ScheduleRecord: Read collects every control into a record, ShowSchedule draws one, and Edited
 * writes Read's result back after each toggle or time change. The showing_ flag brackets changes
 * made by the code itself, so they do not write back half-drawn states. Each part (once, weekly,
 * monthly) has a Habilitar box whose handler enables its controls and resets their choices, which
 * is why values are set only after that handler runs. Apply hands the record to the current
 * definition to save, and Cancel asks the definition to reload.
 */
#include "ui/scheduler_page.h"

#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "codec/sched_time.h"
#include "core/bdef.h"
#include "core/globals.h"
#include "core/job_requests.h"
#include "core/log.h"
#include "ui/image_list.h"
#include "ui/page_controls.h"
#include "ui/window_style.h"

namespace brisko {

namespace {

// Row 0 Sunday .. 6 Saturday: the control names' day part and the day's caption.
struct DayName {
  const char* name;
  const char* caption;
};
// Indexed by day number, Sunday 0, as are weekday_controls and the record's Day arrays; the names
// carry no accents because they form object names.
constexpr DayName kDays[7] = {{"Domingo", "Domingo"}, {"Lunes", "Lunes"},     {"Martes", "Martes"},
                              {"Miercoles", "Miércoles"}, {"Jueves", "Jueves"}, {"Viernes", "Viernes"},
                              {"Sabado", "Sábado"}};
// The week as the page shows it, Monday first.
constexpr int kShownOrder[7] = {1, 2, 3, 4, 5, 6, 0};

QString qs(const char* utf8) { return QString::fromUtf8(utf8); }
// Example: ("Schd", "Lunes", "Enable") gives "SchdLunesEnable".
QByteArray name_of(const char* prefix, const char* day, const char* suffix) {
  return QByteArray(prefix) + day + suffix;
}

template <typename T>
T* named(T* w, const QByteArray& name) {
  // Latin-1 suffices for the accent-free names built above.
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QTimeEdit* make_time(QWidget* parent, const QByteArray& name) {
  auto* t = named(new QTimeEdit(parent), name);
  // 24-hour time with seconds.
  t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  return t;
}

// Sets both radio buttons of a pair, either of them or none.
void set_kind(QButtonGroup* group, QRadioButton* full, QRadioButton* incr, bool full_on, bool incr_on) {
  // An exclusive group will not leave both buttons unchecked, so exclusivity is lifted while they
  // are set; example: (false, false) clears both, which the group alone would refuse.
  group->setExclusive(false);
  full->setChecked(full_on);
  incr->setChecked(incr_on);
  group->setExclusive(true);
}

QTime to_qtime(double value) {
  TimeOfDay t;
  // A value that does not decode shows as midnight.
  if (!time_from_value(value, t)) return QTime(0, 0);
  return QTime(t.hour, t.minute, t.second);
}

double from_qtime(const QTime& t) { return time_value(TimeOfDay{t.hour(), t.minute(), t.second()}); }

void add_queue_node(QTreeWidgetItem* item, const TreeNode& node) {
  item->setText(0, QString::fromStdString(node.caption));
  set_picture(item, node.image);
  // Children become child items recursively, keeping the model's order.
  for (const TreeNode& child : node.children) add_queue_node(new QTreeWidgetItem(item), child);
}

}  // namespace

QWidget* SchedulerPage::BuildPage(QTabWidget* pages) {
  TabSheet4 = add_page(pages, "TabSheet4", QStringLiteral("Planificador"));
  auto* column = new QVBoxLayout(TabSheet4);
  column->setContentsMargins(4, 4, 4, 4);
  Label5 = make_header_label(TabSheet4, "Label5", QStringLiteral("PLANIFICADOR"));
  ScrollBox1 = new QScrollArea(TabSheet4);
  ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
  // The inner widget is resized to the viewport and scrolls once its minimum size no longer fits.
  ScrollBox1->setWidgetResizable(true);
  auto* inside = new QWidget(ScrollBox1);
  inside->setObjectName(QStringLiteral("ScheduleControls"));
  ScrollBox1->setWidget(inside);
  BitBtn4 = make_button(TabSheet4, "BitBtn4", "Aplicar Cambios", QStyle::SP_DialogApplyButton);
  BitBtn11 = make_button(TabSheet4, "BitBtn11", "Cancelar Cambios", QStyle::SP_DialogCancelButton);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BitBtn4);
  buttons->addWidget(BitBtn11);
  buttons->addStretch(1);
  column->addWidget(Label5);
  column->addWidget(ScrollBox1, 1);
  column->addLayout(buttons);
  // The caller lays the schedule parts into this inner widget.
  return inside;
}

SchedulerPage::SchedulerPage(QTabWidget* pages) {
  setObjectName(QStringLiteral("SchedulerPage"));
  QWidget* inside = BuildPage(pages);
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(6);
  column->addWidget(make_header_label(inside, "Label10", qs("COPIA REMOTA AUTOMATIZADA PUNTUAL")));
  column->addWidget(BuildPuntual(inside));
  column->addWidget(make_header_label(inside, "Label11", qs("COPIA REMOTA AUTOMATIZADA CON PERIOCIDAD SEMANAL")));
  column->addWidget(BuildWeekly(inside));
  column->addWidget(make_header_label(inside, "Label16", qs("COPIA REMOTA AUTOMATIZADA CON PERIOCIDAD MENSUAL")));
  column->addWidget(BuildMonthly(inside));
  column->addWidget(make_header_label(inside, "Label17", qs("COLA DE COPIAS PLANIFICADAS")));
  SchedQueueView = named(new QTreeWidget(inside), "SchedQueueView");
  SchedQueueView->setHeaderHidden(true);
  SchedQueueView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SchedQueueView->setSelectionMode(QAbstractItemView::NoSelection);
  SchedQueueView->setMinimumHeight(180);
  column->addWidget(SchedQueueView);
  column->addStretch(1);
  // Bound before the resets below, so their toggles already reach Edited, which showing_ turns
  // away.
  BindHandlers();
  // Nothing is enabled until a part is switched on; the views' record is not
  // touched before the definitions object shows one.
  showing_ = true;
  SchdPuntualEnableClick(false);
  // Indices are day numbers, Sunday 0.
  for (int d = 0; d < 7; ++d) SchdWeekDayClick(d, false);
  SchdMensualEnableClick(false);
  showing_ = false;
}

QWidget* SchedulerPage::BuildPuntual(QWidget* parent) {
  auto* box = named(new QGroupBox(qs("Puntual"), parent), "GroupBox1");
  auto* row = new QHBoxLayout(box);
  SchdPuntualEnable = named(new QCheckBox(qs("Habilitar"), box), "SchdPuntualEnable");
  SchdPuntualDate = named(new QCalendarWidget(box), "SchdPuntualDate");
  SchdPuntualDate->setGridVisible(true);
  SchdPuntualDate->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  // Until a schedule is shown, the calendar marks today.
  SchdPuntualDate->setSelectedDate(QDate::currentDate());
  SchdPuntualTime = make_time(box, "SchdPuntualTime");
  SchdPuntualFull = named(new QRadioButton(qs("Completa"), box), "SchdPuntualFull");
  SchdPuntualIncr = named(new QRadioButton(qs("Incremental"), box), "SchdPuntualIncr");
  SchdPuntualShutDown = named(new QCheckBox(qs("Apagar Ordenador"), box), "SchdPuntualShutDown");
  // The group keeps the two kinds exclusive; set_kind lifts that to show none or both.
  PuntualKind = new QButtonGroup(box);
  PuntualKind->addButton(SchdPuntualFull);
  PuntualKind->addButton(SchdPuntualIncr);
  auto* options = new QVBoxLayout;
  options->addWidget(SchdPuntualTime);
  options->addWidget(SchdPuntualFull);
  options->addWidget(SchdPuntualIncr);
  options->addWidget(SchdPuntualShutDown);
  options->addStretch(1);
  row->addWidget(SchdPuntualEnable, 0, Qt::AlignTop);
  row->addWidget(SchdPuntualDate);
  row->addLayout(options);
  row->addStretch(1);
  return box;
}

QWidget* SchedulerPage::BuildWeekly(QWidget* parent) {
  auto* box = named(new QGroupBox(qs("Semanal"), parent), "GroupBox2");
  // Two rows of days, so the week fits the page's usual width.
  auto* grid = new QGridLayout(box);
  // Counts the boxes in page order; example: Monday is 0 at row 0 column 0, Friday 4 at row 1
  // column 0, Sunday 6 at row 1 column 2.
  int shown = 0;
  for (int d : kShownOrder) {
    const char* day = kDays[d].name;
    auto* group = named(new QGroupBox(qs(kDays[d].caption), box), name_of("Grp", day, ""));
    auto* col = new QVBoxLayout(group);
    // Stored by day number, not by page position.
    DayControls& c = weekday_controls[static_cast<size_t>(d)];
    c.Enable = named(new QCheckBox(qs("Habilitar"), group), name_of("Schd", day, "Enable"));
    c.Full = named(new QRadioButton(qs("Completa"), group), name_of("Schd", day, "Full"));
    c.Incr = named(new QRadioButton(qs("Incremental"), group), name_of("Schd", day, "Incr"));
    c.Time = make_time(group, name_of("Schd", day, "Time"));
    c.ShutDown = named(new QCheckBox(qs("Apagar Ordenador"), group), name_of("Schd", day, "ShutDown"));
    c.Kind = new QButtonGroup(group);
    c.Kind->addButton(c.Full);
    c.Kind->addButton(c.Incr);
    for (QWidget* w : std::initializer_list<QWidget*>{c.Enable, c.Full, c.Incr, c.Time, c.ShutDown}) col->addWidget(w);
    grid->addWidget(group, shown / 4, shown % 4);
    ++shown;
  }
  // Column 4 holds no box; its stretch takes the spare width so the day boxes keep their size at
  // the left.
  grid->setColumnStretch(4, 1);
  return box;
}

QWidget* SchedulerPage::BuildMonthDays(QWidget* parent, const char* name, const char* caption, bool full) {
  auto* box = named(new QGroupBox(qs(caption), parent), name);
  auto* col = new QVBoxLayout(box);
  // The two month groups share this builder; full picks the names and the slots each control lands
  // in.
  QTimeEdit* time = make_time(box, full ? "SchdTimerFull" : "SchdTimerIncr");
  auto* days = new QGridLayout;
  days->setHorizontalSpacing(2);
  for (int n = 1; n <= 31; ++n) {
    const QByteArray box_name = QByteArray(full ? "ChkMF" : "ChkMI") + QByteArray::number(n);
    auto* check = named(new QCheckBox(QString::number(n), box), box_name);
    // Eight boxes a row: day 9 lands at row 1 column 0, day 31 at row 3 column 6.
    days->addWidget(check, (n - 1) / 8, (n - 1) % 8);
    // Full days fill slots 0..30 and incremental days 31..61, a split MonthDayClick and Read
    // depend on; example: incremental day 5 is slot 35.
    month_day_boxes[static_cast<size_t>(n - 1 + (full ? 0 : 31))] = check;
  }
  auto* shut = named(new QCheckBox(qs("Apagar Ordenador"), box), full ? "ShutDownFull" : "ShutDownIncr");
  col->addWidget(time, 0, Qt::AlignLeft);
  col->addLayout(days);
  col->addWidget(shut);
  if (full) {
    SchdTimerFull = time;
    ShutDownFull = shut;
  } else {
    SchdTimerIncr = time;
    ShutDownIncr = shut;
  }
  return box;
}

QWidget* SchedulerPage::BuildMonthly(QWidget* parent) {
  auto* box = named(new QGroupBox(qs("Mensual"), parent), "GroupBox3");
  auto* row = new QHBoxLayout(box);
  SchdMensualEnable = named(new QCheckBox(qs("Habilitar"), box), "SchdMensualEnable");
  row->addWidget(SchdMensualEnable, 0, Qt::AlignTop);
  row->addWidget(BuildMonthDays(box, "GroupBox4", "Copia completa los días:", true));
  row->addWidget(BuildMonthDays(box, "GroupBox5", "Copia incremental los días:", false));
  row->addStretch(1);
  return box;
}

void SchedulerPage::BindHandlers() {
  connect(SchdPuntualEnable, &QCheckBox::toggled, this, [this](bool on) { SchdPuntualEnableClick(on); });
  // d is captured by value, so each box reports its own day.
  for (int d = 0; d < 7; ++d)
    connect(weekday_controls[static_cast<size_t>(d)].Enable, &QCheckBox::toggled, this,
            [this, d](bool on) { SchdWeekDayClick(d, on); });
  connect(SchdMensualEnable, &QCheckBox::toggled, this, [this](bool on) { SchdMensualEnableClick(on); });
  for (size_t i = 0; i < month_day_boxes.size(); ++i)
    connect(month_day_boxes[i], &QCheckBox::toggled, this,
            [this, i](bool on) { MonthDayClick(static_cast<int>(i), on); });

  // Every edit reaches the views' record.
  auto edited = [this] { Edited(); };
  std::vector<QAbstractButton*> boxes = {SchdPuntualEnable, SchdPuntualFull, SchdPuntualIncr, SchdPuntualShutDown,
                                         SchdMensualEnable, ShutDownFull,     ShutDownIncr};
  // The weekday boxes and all 62 month-day boxes join the list.
  for (const DayControls& c : weekday_controls) boxes.insert(boxes.end(), {c.Enable, c.Full, c.Incr, c.ShutDown});
  boxes.insert(boxes.end(), month_day_boxes.begin(), month_day_boxes.end());
  // Connected after the Habilitar handlers above; Qt calls slots in connection order, so Edited
  // reads the controls after a handler has reset them.
  for (QAbstractButton* b : boxes) connect(b, &QAbstractButton::toggled, this, edited);
  std::vector<QTimeEdit*> times = {SchdPuntualTime, SchdTimerFull, SchdTimerIncr};
  for (const DayControls& c : weekday_controls) times.push_back(c.Time);
  for (QTimeEdit* t : times) connect(t, &QTimeEdit::timeChanged, this, edited);
  // A date chosen on the calendar counts as an edit too.
  connect(SchdPuntualDate, &QCalendarWidget::selectionChanged, this, edited);

  connect(BitBtn4, &QPushButton::clicked, this, &SchedulerPage::ApplyChanges);
  connect(BitBtn11, &QPushButton::clicked, this, &SchedulerPage::CancelChanges);
}

void SchedulerPage::SchdPuntualEnableClick(bool checked) {
  for (QWidget* w : std::initializer_list<QWidget*>{SchdPuntualDate, SchdPuntualTime, SchdPuntualFull,
                                                    SchdPuntualIncr, SchdPuntualShutDown})
    w->setEnabled(checked);
  // Enabling picks Incremental and leaves Full off, disabling clears both: checked = true gives
  // (false, true).
  set_kind(PuntualKind, SchdPuntualFull, SchdPuntualIncr, false, checked);
  // Shut-down is cleared whichever way the box goes.
  SchdPuntualShutDown->setChecked(false);
}

void SchedulerPage::SchdWeekDayClick(int day, bool checked) {
  DayControls& c = weekday_controls[static_cast<size_t>(day)];
  for (QWidget* w : std::initializer_list<QWidget*>{c.Time, c.Full, c.Incr, c.ShutDown}) w->setEnabled(checked);
  set_kind(c.Kind, c.Full, c.Incr, false, checked);
  c.ShutDown->setChecked(false);
}

void SchedulerPage::SchdMensualEnableClick(bool checked) {
  for (QWidget* w : std::initializer_list<QWidget*>{SchdTimerFull, SchdTimerIncr, ShutDownFull, ShutDownIncr})
    w->setEnabled(checked);
  // The day boxes keep their ticks; only whether they can be changed follows the box.
  for (QCheckBox* b : month_day_boxes) b->setEnabled(checked);
}

// A day of the month is a full or an incremental run, never both.
void SchedulerPage::MonthDayClick(int index, bool checked) {
  // Unticking needs nothing done to the partner.
  if (!checked) return;
  // Example: index 4 (full, day 5) pairs with 35 (incremental, day 5) and 35 back with 4; the
  // partner's handler then sees false and stops, so there is no loop.
  QCheckBox* other = month_day_boxes[static_cast<size_t>(index < 31 ? index + 31 : index - 31)];
  if (other->isChecked()) other->setChecked(false);
}

void SchedulerPage::Edited() {
  // Changes made while showing or constructing leave the record alone.
  if (showing_) return;
  // The whole record is rebuilt from the controls on every edit, not just the field that changed.
  g().views.SchedulePage.shown = Read();
}

ScheduleRecord SchedulerPage::Read() const {
  ScheduleRecord r;
  r.OnceEnabled = SchdPuntualEnable->isChecked();
  const QDate date = SchdPuntualDate->selectedDate();
  // The calendar date is stored in the record's numeric date form.
  r.OnceDate = date_value(CivilDate{date.year(), date.month(), date.day()});
  r.OnceTime = from_qtime(SchdPuntualTime->time());
  r.OnceFull = SchdPuntualFull->isChecked();
  r.OnceIncr = SchdPuntualIncr->isChecked();
  r.OnceShutDown = SchdPuntualShutDown->isChecked();
  for (size_t d = 0; d < 7; ++d) {
    const DayControls& c = weekday_controls[d];
    r.DayEnabled[d] = c.Enable->isChecked();
    r.DayTime[d] = from_qtime(c.Time->time());
    r.DayFull[d] = c.Full->isChecked();
    r.DayIncr[d] = c.Incr->isChecked();
    r.DayShutDown[d] = c.ShutDown->isChecked();
  }
  r.MonthlyEnabled = SchdMensualEnable->isChecked();
  r.MonthlyFullTime = from_qtime(SchdTimerFull->time());
  r.MonthlyFullShutDown = ShutDownFull->isChecked();
  r.MonthlyIncrTime = from_qtime(SchdTimerIncr->time());
  r.MonthlyIncrShutDown = ShutDownIncr->isChecked();
  for (size_t n = 0; n < 31; ++n) {
    // Slots 0..30 hold the full days and 31..61 the incremental ones, each at day of month minus
    // one.
    r.FullDay[n] = month_day_boxes[n]->isChecked();
    r.IncrDay[n] = month_day_boxes[n + 31]->isChecked();
  }
  return r;
}

void SchedulerPage::ShowSchedule() {
  const ScheduleRecord r = g().views.SchedulePage.shown;
  // Held to the end, so Edited ignores the many toggles drawing raises.
  showing_ = true;
  // Each "Habilitar" first: its handler resets the part's values, which follow.
  SchdPuntualEnable->setChecked(r.OnceEnabled);
  // Called directly because setChecked sends no toggled when the box already holds that state, yet
  // the reset is still needed.
  SchdPuntualEnableClick(r.OnceEnabled);
  CivilDate date;
  // An empty record's date is no date to show: the calendar keeps today.
  if (r.OnceDate >= 1 && civil_from_value(r.OnceDate, date))
    SchdPuntualDate->setSelectedDate(QDate(date.year, date.month, date.day));
  SchdPuntualTime->setTime(to_qtime(r.OnceTime));
  set_kind(PuntualKind, SchdPuntualFull, SchdPuntualIncr, r.OnceFull, r.OnceIncr);
  SchdPuntualShutDown->setChecked(r.OnceShutDown);

  for (int d = 0; d < 7; ++d) {
    DayControls& c = weekday_controls[static_cast<size_t>(d)];
    c.Enable->setChecked(r.DayEnabled[d]);
    // Called directly for the same reason as the once part above.
    SchdWeekDayClick(d, r.DayEnabled[d]);
    c.Time->setTime(to_qtime(r.DayTime[d]));
    set_kind(c.Kind, c.Full, c.Incr, r.DayFull[d], r.DayIncr[d]);
    c.ShutDown->setChecked(r.DayShutDown[d]);
  }

  SchdMensualEnable->setChecked(r.MonthlyEnabled);
  // The monthly handler resets no values, but runs directly so the controls' enabled state matches
  // the box even when it did not change.
  SchdMensualEnableClick(r.MonthlyEnabled);
  SchdTimerFull->setTime(to_qtime(r.MonthlyFullTime));
  ShutDownFull->setChecked(r.MonthlyFullShutDown);
  SchdTimerIncr->setTime(to_qtime(r.MonthlyIncrTime));
  ShutDownIncr->setChecked(r.MonthlyIncrShutDown);
  // Incremental days before full ones: a day in both lists is queued as a full
  // copy, and the full box's handler clears the other, so it is shown as queued.
  for (size_t n = 0; n < 31; ++n) month_day_boxes[n + 31]->setChecked(r.IncrDay[n]);
  for (size_t n = 0; n < 31; ++n) month_day_boxes[n]->setChecked(r.FullDay[n]);
  showing_ = false;
}

void SchedulerPage::ShowQueue() {
  // The view is cleared and rebuilt whole, then every level is expanded.
  SchedQueueView->clear();
  for (const TreeNode& node : g().views.SchedQueueView.roots)
    add_queue_node(new QTreeWidgetItem(SchedQueueView), node);
  SchedQueueView->expandAll();
}

void SchedulerPage::ApplyChanges() {
  Globals& gl = g();
  TBRDef* def = gl.current_bdef;
  // Nothing is saved without a definition to hold it.
  if (!def || !def->HasDefinitions()) {
    WARNING_BOX("No existen definiciones de copia de seguridad.");
    return;
  }
  // The record is refreshed from the controls before the definition's calls that follow.
  gl.views.SchedulePage.shown = Read();
  def->WindowToSchedule();
  def->SaveSchedule();
  def->LoadId();
  // A nonzero id counts as registered, and the queue is rebuilt and shown here.
  if (def->current_def_id != 0) {
    def->RebuildScheduleQueue();
    def->ShowScheduleQueue();
    return;
  }
  // Never registered: the registration run gives it its id and rebuilds the queue.
  if (job_starter().StartScheduleSync(ScheduleSyncJob{})) services().ws->ShowStatusWindow();
}

void SchedulerPage::CancelChanges() {
  TBRDef* def = g().current_bdef;
  // Same guard as ApplyChanges: with no definitions there is nothing to reload.
  if (!def || !def->HasDefinitions()) {
    WARNING_BOX("No existen definiciones de copia de seguridad.");
    return;
  }
  def->LoadSchedule();
}

}  // namespace brisko
