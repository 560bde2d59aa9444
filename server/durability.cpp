#include "server/durability.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iterator>

#include "server/content_files.h"
#include "server/store.h"

namespace brisko::server {

Durability::Durability(std::string data_dir, std::function<void()> checkpoint, int interval_ms)
    : dir_(std::move(data_dir)), checkpoint_(std::move(checkpoint)), interval_ms_(interval_ms) {
  th_ = std::thread([this] { Loop(); });
}

Durability::~Durability() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  th_.join();
  Flush();
}

void Durability::MarkDirty() {
  std::lock_guard<std::mutex> lock(m_);
  dirty_ = true;
}

void Durability::RemoveAfterSync(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> lock(m_);
  retired_.insert(retired_.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  dirty_ = true;
}

void Durability::FlushNow() {
  {
    std::lock_guard<std::mutex> lock(m_);
    dirty_ = false;
  }
  Flush();
}

void Durability::Loop() {
  std::unique_lock<std::mutex> lock(m_);
  while (!stop_) {
    cv_.wait_for(lock, std::chrono::milliseconds(interval_ms_), [this] { return stop_; });
    if (stop_ || !dirty_) continue;
    dirty_ = false;
    lock.unlock();
    Flush();
    lock.lock();
  }
}

bool Durability::SyncIndex() {
  // In WAL mode a commit is in the log until a checkpoint has copied it into the
  // index file and synced that file, and only then is the log written over: a sync
  // of the log makes every commit so far durable. Without a log, the index file.
  const std::string index = dir_ + "/" + INDEX_FILE;
  int fd = ::open((index + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  struct stat st{};
  ok = ok && ::fstat(fd, &st) == 0;
  ::close(fd);
  // The log's own folder entry, once per log file.
  if (ok && st.st_ino != synced_entry_) {
    ok = sync_dir(dir_);
    if (ok) synced_entry_ = st.st_ino;
  }
  return ok;
}

void Durability::Flush() {
  std::lock_guard<std::mutex> lock(flush_m_);
  // What was retired before the sync starts; later ones wait for the next.
  std::vector<std::string> retired;
  {
    std::lock_guard<std::mutex> l(m_);
    retired.swap(retired_);
  }
  // Only the index's own files: the contents were synced before their commits, and
  // a sync of the whole file system would wait for every other writer on the disk.
  const bool synced = SyncIndex();
  if (checkpoint_) checkpoint_();
  if (!synced) {
    // Kept for the next sync; a restart sweeps them if none comes.
    std::lock_guard<std::mutex> l(m_);
    retired_.insert(retired_.end(), retired.begin(), retired.end());
    dirty_ = true;
    return;
  }
  for (const auto& path : retired) ::unlink(path.c_str());
}

}  // namespace brisko::server
