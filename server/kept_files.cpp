/*
 * Each account's spool and configuration folders are measured here, and the totals are fed into
 * the index's quota through Store::KeepFiles. kept_files_lock hands out one mutex per account from
 * a process-wide map. Callers hold it around count_kept_files, as count_all_kept_files does for
 * every account at start-up.
 */
#include "server/kept_files.h"

#include <filesystem>
#include <map>
#include <memory>

namespace brisko::server {

namespace {

uint64_t bytes_under(const std::string& dir) {
  uint64_t n = 0;
  std::error_code ec;
  // A missing folder sets ec at construction, so it counts as 0 bytes. Entries that fail to stat
  // are skipped.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code size_ec;
    if (!it->is_regular_file(size_ec)) continue;
    uint64_t size = it->file_size(size_ec);
    if (!size_ec) n += size;
  }
  return n;
}

}  // namespace

std::string mail_spool_dir(const std::string& data_dir, uint16_t group, uint32_t number) {
  // For example, group 3 and number 17 give data_dir + "/spool/3-17".
  return data_dir + "/spool/" + std::to_string(group) + "-" + std::to_string(number);
}

std::string config_account_dir(const std::string& data_dir, uint16_t group, uint32_t number) {
  return data_dir + "/" + CONFIG_DIR + "/" + std::to_string(group) + "-" + std::to_string(number);
}

std::mutex& kept_files_lock(uint16_t group, uint32_t number) {
  static std::mutex guard;
  // Mutexes are created on first use and never removed. unique_ptr keeps each one's address fixed
  // while the map grows.
  static std::map<std::pair<uint16_t, uint32_t>, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> lock(guard);
  auto& m = locks[{group, number}];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

uint64_t kept_files_bytes(const std::string& data_dir, uint16_t group, uint32_t number) {
  return bytes_under(mail_spool_dir(data_dir, group, number)) +
         bytes_under(config_account_dir(data_dir, group, number));
}

Store::Stored count_kept_files(Store& index, const std::string& data_dir, uint16_t group, uint32_t number,
                               uint64_t adding, uint64_t* room) {
  uint64_t total = 0, used = 0;
  Store::Stored r = index.KeepFiles(group, number, kept_files_bytes(data_dir, group, number), adding, &total, &used);
  // Room is 0 when used has already reached or passed total.
  if (room) *room = used < total ? total - used : 0;
  return r;
}

bool count_all_kept_files(Store& index, const std::string& data_dir, std::string* error) {
  for (auto [group, number] : index.AccountIds()) {
    std::lock_guard<std::mutex> lock(kept_files_lock(group, number));
    if (count_kept_files(index, data_dir, group, number) == Store::Stored::Failed) {
      *error = "index: " + index.Error();
      return false;
    }
  }
  return true;
}

}  // namespace brisko::server
