#include "server/durability.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iterator>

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

void Durability::Flush() {
  std::lock_guard<std::mutex> lock(flush_m_);
  // What was retired before the sync starts; later ones wait for the next.
  std::vector<std::string> retired;
  {
    std::lock_guard<std::mutex> l(m_);
    retired.swap(retired_);
  }
  // One sync of the file system covers the index's log and every file so far, and
  // costs one journal commit however many files there were.
  bool synced = false;
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    synced = ::syncfs(fd) == 0;
    ::close(fd);
  }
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
