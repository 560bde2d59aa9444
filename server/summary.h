#pragma once
// What a server's data folder stores, as text: each account with its quota, and
// each definition's full copies with their backups and what every backup holds.
#include <string>

namespace brisko::server {

// The summary of the index in data_dir, read only; false with the reason in *why.
bool store_summary(const std::string& data_dir, std::string* out, std::string* why);

}  // namespace brisko::server
