#pragma once
// What an account keeps beside its versions: the mail in its spool and its
// configuration copies. Their bytes count in its quota with the versions'. They
// are measured on disk whenever they change (so mail a relay took away, or a copy
// a crash left half-made, is counted as it is), under one lock per account that
// every change of those folders holds.
#include <cstdint>
#include <mutex>
#include <string>

#include "server/store.h"

namespace brisko::server {

// The data folder's folder of every account's configuration copies.
constexpr const char* CONFIG_DIR = "config";

// The account's spool folder.
std::string mail_spool_dir(const std::string& data_dir, uint16_t group, uint32_t number);
// The account's folder of configuration copies.
std::string config_account_dir(const std::string& data_dir, uint16_t group, uint32_t number);

// Held while an account's spool or configuration folders change and are counted.
std::mutex& kept_files_lock(uint16_t group, uint32_t number);

// Bytes of the regular files in the account's spool and configuration folders.
uint64_t kept_files_bytes(const std::string& data_dir, uint16_t group, uint32_t number);

// Under kept_files_lock: counts the folders as they are now into the quota and,
// when adding is not 0, adding bytes more if they fit (KeepFiles). *room, when
// given, receives the bytes the quota has left after it.
Store::Stored count_kept_files(Store& index, const std::string& data_dir, uint16_t group, uint32_t number,
                               uint64_t adding = 0, uint64_t* room = nullptr);

// Counts every account's folders as they are now (at start-up); false with the
// reason in *error when the index fails.
bool count_all_kept_files(Store& index, const std::string& data_dir, std::string* error);

}  // namespace brisko::server
