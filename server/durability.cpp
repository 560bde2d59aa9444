#include "server/durability.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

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
  // One sync of the file system covers every body, signature and rename so far,
  // and costs one journal commit however many files there were.
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  if (checkpoint_) checkpoint_();
}

}  // namespace brisko::server
