#include "core/sched_queue.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "codec/safe_file.h"
#include "platform/file_io.h"

namespace brisko {

SchedEntry* TSchedQueue::Insert(int32_t due) {
  auto at = entries_.begin();
  while (at != entries_.end() && at->Due <= due) ++at;
  auto made = entries_.insert(at, SchedEntry{});
  made->Due = due;
  return &*made;
}

void TSchedQueue::Remove(SchedEntry* entry) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (&*it == entry) {
      entries_.erase(it);
      return;
    }
}

SchedEntry* TSchedQueue::Head() { return entries_.empty() ? nullptr : &entries_.front(); }

void TSchedQueue::Clear() { entries_.clear(); }

std::vector<SchedEntry> TSchedQueue::Entries() const { return {entries_.begin(), entries_.end()}; }

std::vector<SchedEntry*> TSchedQueue::DueRuns(uint32_t def_id, int32_t now) {
  std::vector<SchedEntry*> due;
  for (SchedEntry& e : entries_) {
    if (e.Due > now) break;  // ascending Due: none further is due
    if (e.DefId == def_id) due.push_back(&e);
  }
  return due;
}

int TSchedQueue::Save(const std::string& path) const {
  std::string content;
  for (const SchedEntry& e : entries_) content += encode_sched_entry(e);
  // Written beside the old file and renamed over it, so a failed save leaves the
  // previous queue whole for the missed-runs check.
  std::string tmpl = path + ".tmpXXXXXX";
  int raw = mkostemp(tmpl.data(), O_CLOEXEC);
  if (raw < 0) return 0;  // no file can be made there: not saved, as before
  FdGuard fd(raw);
  fchmod(fd.get(), 0644);
  int err = write_all(fd.get(), content.data(), content.size());
  if (!err && fsync(fd.get()) != 0) err = errno ? errno : EIO;
  if (!err) err = fd.Close();
  if (!err && rename(tmpl.c_str(), path.c_str()) != 0) err = errno ? errno : EIO;
  if (err) unlink(tmpl.c_str());
  return err;
}

}  // namespace brisko
