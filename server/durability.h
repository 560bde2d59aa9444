#pragma once
// Stored versions reach the disk in batches. A version is confirmed once its files
// are renamed into place and its row is committed: both live in the kernel's cache
// then, so a killed server keeps them. Every so often this flusher syncs the whole
// data folder's file system and only then checkpoints the index, so the index on
// disk never names a content file that is not on disk too.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

 private:
  void Loop();
  void Flush();

  std::string dir_;
  std::function<void()> checkpoint_;
  int interval_ms_;
  std::mutex m_;
  std::mutex flush_m_;
  std::condition_variable cv_;
  bool dirty_ = false;
  bool stop_ = false;
  std::thread th_;
};

}  // namespace brisko::server
