#pragma once
// The program's parameter file: loaded at start-up into g().cfg, changed by the
// configuration window and saved whole. The format itself is in codec/cfg_format.h.
#include <string>

#include "codec/cfg_format.h"

namespace brisko {

// Start-up loader: the program's parameter file into g().cfg; on any error shows
// "CFG ERROR: %s." and ends the program with exit code 1.
void cfg_load();

// The configuration window's three values; the next connection resolves the server again.
void cfg_take_from_window(const std::string& server_name, const std::string& server_port,
                          int compression_level);

// Rewrites the parameter file whole, through a temporary file and a rename. Refuses
// (box, false, file untouched) a value that would not read back the same.
bool cfg_save();

}  // namespace brisko
