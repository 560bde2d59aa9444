#pragma once
// A stored version's bytes are on the disk before its row is committed (the store
// pipeline syncs its body or delta and their folder first), so the index can never
// name a body that a power cut takes back. The rows themselves reach the disk in batches:
// every so often this flusher syncs the index's log, which makes every commit so
// far durable, then checkpoints the index. Files the index no longer names (freed
// contents, a body replaced by its delta) are removed only after such a sync, so a
// power cut cannot bring back a row whose file is gone. Nothing else is synced
// here: other writers on the same disk cost the server nothing.
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisko::server {

class Durability {
 public:
  // checkpoint runs after each sync (the index's WAL checkpoint).
  Durability(std::string data_dir, std::function<void()> checkpoint, int interval_ms);
  ~Durability();
  Durability(const Durability&) = delete;
  Durability& operator=(const Durability&) = delete;

  // Something was stored since the last sync.
  void MarkDirty();
  // Syncs now, on the calling thread, whatever was stored so far.
  void FlushNow();
  // Removes the files after the next sync: the commit that stopped naming them is
  // durable by then.
  void RemoveAfterSync(std::vector<std::string> paths);

 private:
  void Loop();
  void Flush();
  // Syncs the index's log (with its folder entry the first time); false when it
  // could not.
  bool SyncIndex();

  std::string dir_;
  std::function<void()> checkpoint_;
  int interval_ms_;
  std::mutex m_;
  std::mutex flush_m_;
  std::condition_variable cv_;
  bool dirty_ = false;
  std::vector<std::string> retired_;  // waiting for the next sync
  bool stop_ = false;
  ino_t synced_entry_ = 0;  // the log whose folder entry is synced (flush_m_)
  std::thread th_;
};

}  // namespace brisko::server
