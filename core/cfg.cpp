/*
 * Loads, updates and saves g().cfg. cfg_load ends the program on any read error.
 * cfg_take_from_window only sets three fields in memory. cfg_save checks that cfg_text can render
 * every value before it writes anything.
 */
#include "core/cfg.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/globals.h"
#include "core/log.h"
#include "platform/errors.h"

namespace brisko {

void cfg_load() {
  std::string err = cfg_read(program_path(PARAM_FILE), g().cfg);
  if (err.empty()) return;
  warning_box(__FILE__, __LINE__, "CFG ERROR: %s.", err.c_str());
  // _Exit skips stdio flushing and exit handlers, so every open stream is flushed first.
  std::fflush(nullptr);
  std::_Exit(1);
}

void cfg_take_from_window(const std::string& server_name, const std::string& server_port,
                          int compression_level) {
  Globals& gl = g();
  gl.cfg.SERVER_NAME = server_name;
  gl.cfg.SERVER_PORT = server_port;
  gl.cfg.ZLIB_COMPRESSION_LEVEL = compression_level;
  // The next connection resolves the new name.
  ++gl.server_changes;
}

bool cfg_save() {
  CfgText out = cfg_text(g().cfg);
  if (out.unreadable) {
    warning_box(__FILE__, __LINE__, "CFG ERROR: Invalid value for parameter %s.", out.unreadable);
    return false;
  }
  if (!out.out_of_range.empty()) {
    warning_box(__FILE__, __LINE__, "CFG ERROR: %s.", out.out_of_range.c_str());
    return false;
  }
  const std::string& text = out.text;
  std::string path = program_path(PARAM_FILE);
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wbe");
  if (!f) fatal_error(__FILE__, __LINE__, "fopen(%s,\"wb\") (%s)", path.c_str(), errno_text());
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Each step sits on the left of && so it runs even after an earlier failure; fclose in
  // particular always runs.
  ok = (std::fflush(f) == 0) && ok;
  ok = (fsync(fileno(f)) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;  // closes f whatever it returns
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Kept before remove, which can change errno.
    int err = errno;
    std::remove(tmp.c_str());
    warning_box(__FILE__, __LINE__, "ATENCION: Error escribiendo en el fichero '%s' (%s).", path.c_str(),
                errno_text_of(err));
    return false;
  }
  return true;
}

}  // namespace brisko
