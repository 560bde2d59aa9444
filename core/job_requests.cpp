#include "core/job_requests.h"

#include "core/bdef.h"
#include "platform/thread.h"

namespace brisko {

namespace {

class RefusingJobStarter final : public JobStarter {
 public:
  bool StartBackup(BackupJob) override { return false; }
  bool StartScheduleSync(ScheduleSyncJob) override { return false; }
  bool StartRestore(RestoreJob) override { return false; }
  bool StartDeletion(DeleteJob) override { return false; }
  bool StartConfigBackup() override { return false; }
  bool StartConfigRestore() override { return false; }
  bool StartUpdateCheck() override { return false; }
  bool StartSupportMail(SupportMail) override { return false; }
  CancelCheck CheckCancel() override { return CancelCheck::NothingRunning; }
  void CancelRunning() override {}
};

}  // namespace

DefinitionSnapshot snapshot_current_definition() {
  DefinitionSnapshot s;
  run_on_ui([&s] {
    const Globals& gl = g();
    s.MaxFullCopies = gl.max_full_copies;
    const TBRDef* def = gl.current_bdef;
    if (!def) return;
    s.Name = def->CurrentName;
    s.ItemsPath = def->ItemsPath;
    s.BackupsPath = def->BackupsPath;
    s.SchedPath = def->SchedPath;
    s.FiltersPath = def->FiltersPath;
    s.PosPath = def->PosPath;
  });
  // The id as the list holds it now (a login may just have registered it); a list
  // that cannot be read leaves 0, which the workers report when they need the id.
  if (s.Name.empty()) return s;
  for (const DefListRecord& r : read_definition_list().records)
    if (r.Name == s.Name) {
      s.DefId = r.DefId;
      break;
    }
  return s;
}

JobStarter& job_starter() {
  static RefusingJobStarter refusing;
  JobStarter* installed = services().starter;
  return installed ? *installed : refusing;
}

}  // namespace brisko
