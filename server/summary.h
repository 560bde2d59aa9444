#pragma once
// What a server's data folder stores, as text: each account with its quota, each
// definition (by its id) with its full copies and the backups in them, what every
// backup holds, and the account's totals. Dates read YYYY-MM-DD hh:mm:ss and sizes
// KiB, MiB or GiB, unless raw numbers are asked for (for scripts).
#include <cstdint>
#include <string>

namespace brisko::server {

// The summary of the index in data_dir, read only; false with the reason in *why.
bool store_summary(const std::string& data_dir, bool raw, std::string* out, std::string* why);

// A size as people read it: "512 bytes", "1.5 KiB", "20.0 MiB", "3.25 GiB".
std::string size_text(uint64_t bytes);
// A stored stamp (YYYYMMDDhhmmss in digits) as "YYYY-MM-DD hh:mm:ss"; any other
// value as its digits.
std::string stamp_text(uint64_t stamp);

}  // namespace brisko::server
