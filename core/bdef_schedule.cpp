// The schedule of the current definition on the scheduler page, and the schedule
// queue built from every registered definition's schedule.
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>

#include "codec/stamps.h"
#include "core/bdef.h"
#include "core/format.h"
#include "core/log.h"
#include "core/sched_queue_file.h"
#include "core/sched_runs.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace brisko {

namespace {

using SchedLock = std::lock_guard<std::recursive_mutex>;

CivilDate today() { return local_date(program_clock().Now()); }

void log_red_lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) status_log_text(LOG_STAMPED, clRed, 1, escape_percent(line));
}

// The queue's node for one entry: its due time, the definition's name, and what the
// run does.
TreeNode queue_node(const SchedEntry& e, const std::string& name) {
  std::tm tm = due_local_time(e.Due);
  TreeNode node;
  node.caption = format_text(1024, "[%.4d/%.2d/%.2d %.2d:%.2d:%.2d] %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                             tm.tm_hour, tm.tm_min, tm.tm_sec, name.c_str());
  node.image = 10;
  node.children.push_back({e.Full ? "Copia COMPLETA" : "Copia incremental", 17, 0, {}});
  if (e.ShutDown) node.children.push_back({"Apagar ordenador", 17, 0, {}});
  return node;
}

}  // namespace

void TBRDef::ClearSchedule() {
  double shown_date = 0;
  run_on_ui([&] { shown_date = g().views.SchedulePage.shown.OnceDate; });
  ScheduleRecord empty;
  empty.OnceDate = std::isfinite(shown_date) ? std::trunc(shown_date) : 0.0;
  g().current_schedule = empty;
}

void TBRDef::ScheduleToWindow() {
  ScheduleRecord r = g().current_schedule;
  run_on_ui([&] {
    g().views.SchedulePage.shown = r;
    services().ws->ViewChanged(View::Schedule);
  });
}

void TBRDef::WindowToSchedule() {
  ScheduleRecord r;
  run_on_ui([&] { r = g().views.SchedulePage.shown; });
  g().current_schedule = r;
}

void TBRDef::LoadSchedule() {
  ClearSchedule();
  ScheduleToWindow();
  if (!HasDefinitions() || SchedPath.empty()) return;
  ScheduleFile f = read_schedule_file(SchedPath);
  switch (f.state) {
    case ScheduleFileState::Empty:
      return;
    case ScheduleFileState::StatFailed:
      status_log(LOG_STAMPED, clRed, 1, "ERROR, stat(%s) (%s).", SchedPath.c_str(), errno_text_of(f.error));
      return;
    case ScheduleFileState::WrongSize:
      status_log(LOG_STAMPED, clRed, 1, "Error, fichero de planificación incorrecto '%s'.", SchedPath.c_str());
      return;
    case ScheduleFileState::ReadFailed:
      // The page stays empty; the program goes on.
      status_log(LOG_CONTINUE, clRed, 1, "Error leyendo del fichero '%s'.\r\n", SchedPath.c_str());
      return;
    case ScheduleFileState::Loaded:
      g().current_schedule = f.record;
      ScheduleToWindow();
      return;
  }
}

bool TBRDef::SaveSchedule() {
  if (!HasDefinitions() || SchedPath.empty()) return false;
  int err;
  {
    SchedLock lock(g().CS_SCHED);
    err = write_schedule_file(SchedPath, g().current_schedule);
  }
  if (err)
    status_log(LOG_CONTINUE, clRed, 1, "Error escribiendo en el fichero '%s' (%s).\r\n", SchedPath.c_str(),
               errno_text_of(err));
  return err == 0;
}

void TBRDef::RebuildScheduleQueue() {
  Globals& gl = g();
  run_on_ui([] { services().ws->SetStatusPanel(PANEL_COUNTDOWN, ""); });
  // Stopped without CS_SCHED held: the scheduler takes it in every pass.
  if (services().scheduler) services().scheduler->Stop();

  if (!HasDefinitions()) {
    // Nothing left to schedule: no queue, no file of runs that cannot happen.
    int err;
    {
      SchedLock lock(gl.CS_SCHED);
      gl.sched_queue.Clear();
      err = gl.sched_queue.Save(sched_queue_path());
    }
    report_queue_save(err);
    return;
  }

  const std::string list_path = definition_list_path();
  auto list = read_definition_list();
  if (list.error) {
    {
      SchedLock lock(gl.CS_SCHED);
      gl.sched_queue.Clear();
    }
    status_log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).\r\n", list_path.c_str(),
               errno_text_of(list.error));
    return;
  }

  // The files are read and the runs worked out before CS_SCHED is taken, and every
  // line is written after it is let go: nothing under it waits for the window.
  std::vector<SchedEntry> runs;
  std::vector<std::string> problems;
  std::set<uint32_t> registered;
  const int32_t now = now_time_t();
  const CivilDate day = today();
  for (const DefListRecord& r : list.records) {
    if (r.DefId == 0) continue;  // not registered yet
    if (definition_name_problem(r.Name) != NameProblem::None) continue;
    registered.insert(r.DefId);
    const std::string path = definition_file(r.Name, ".sched");
    ScheduleFile f = read_schedule_file(path);
    switch (f.state) {
      case ScheduleFileState::Empty:
        break;
      case ScheduleFileState::StatFailed:
      case ScheduleFileState::ReadFailed:
        problems.push_back(format_text(1024, "Error abriendo el fichero '%s' (%s).\r\n", path.c_str(),
                                       errno_text_of(f.error)));
        break;
      case ScheduleFileState::WrongSize:
        problems.push_back(format_text(1024, "Error, fichero de planificación incorrecto '%s'.", path.c_str()));
        break;
      case ScheduleFileState::Loaded: {
        auto more = schedule_runs(r.DefId, f.record, now, day, problems);
        runs.insert(runs.end(), more.begin(), more.end());
        break;
      }
    }
  }

  // A list cut short gives a queue that is neither saved nor worked through.
  const bool whole = !list.torn();
  int err = 0;
  bool empty;
  {
    SchedLock lock(gl.CS_SCHED);
    // A run that fell due and has not started (it waited behind another job) is
    // still owed: it stays, ahead of the runs worked out anew.
    std::vector<SchedEntry> owed;
    for (const SchedEntry& e : gl.sched_queue.Entries())
      if (e.Due <= now && registered.count(e.DefId)) owed.push_back(e);
    gl.sched_queue.Clear();
    for (const SchedEntry& run : owed) *gl.sched_queue.Insert(run.Due) = run;
    for (const SchedEntry& run : runs) *gl.sched_queue.Insert(run.Due) = run;
    if (whole) err = gl.sched_queue.Save(sched_queue_path());
    empty = gl.sched_queue.Empty();
  }
  log_red_lines(problems);
  if (!whole) {
    status_log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", list_path.c_str(),
               read_error_text(0));
    return;
  }
  report_queue_save(err);
  if (!empty && services().scheduler) services().scheduler->Start();
}

void TBRDef::ShowScheduleQueue() {
  std::vector<SchedEntry> entries;
  {
    SchedLock lock(g().CS_SCHED);
    entries = g().sched_queue.Entries();
  }
  std::unordered_map<uint32_t, std::string> names;
  if (!entries.empty()) {
    auto list = read_definition_list();
    for (const auto& r : list.records) names.emplace(r.DefId, r.Name);
  }
  std::vector<TreeNode> nodes;
  for (const SchedEntry& e : entries) {
    auto it = names.find(e.DefId);
    nodes.push_back(queue_node(e, it == names.end() ? std::string() : it->second));
  }
  run_on_ui([&] {
    g().views.SchedQueueView.roots = std::move(nodes);
    services().ws->ViewChanged(View::ScheduleQueue);
  });
}

}  // namespace brisko
