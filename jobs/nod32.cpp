/*
 * Runs the external scanner and judges its report. nod32_scan removes the old report and runs the
 * scanner through the shell, with the paths as arguments, while the main window is hidden.
 * nod32_parse_log then copies each report line into the status log and sets virus_found unless
 * some line equals the clean marker. The wrappers choose when to scan: before a backup of a listed
 * definition, after a restore, or from the tool button. nod32_list_set keeps that list.
 */
#include "jobs/nod32.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/bdef.h"
#include "core/folders.h"
#include "core/globals.h"
#include "core/items_file.h"
#include "core/log.h"
#include "core/record_edit.h"
#include "core/run_and_wait.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/thread.h"

namespace brisko {

namespace {

// The scanner's command line. The program, the report and the paths are the
// shell's positional parameters, never part of its text, so no file name can be
// read as shell syntax.
constexpr const char* SCAN_COMMAND =
    "scanner=$1; report=$2; shift 2; exec \"$scanner\" /all /heur+ /ah /list- /arch+ /mailbox+ /pack+ /program "
    "/subdir+ /scroll+ /clean /quit+ /log+ /logrewrite /logsize=100 \"/log=$report\" /wrap- \"$@\"";

void set_main_window_visible(bool visible) {
  run_on_ui([visible] { services().ws->SetMainWindowVisible(visible); });
}

// The report of an earlier scan must never be read as this one's.
bool remove_old_report(const std::string& report) {
  if (::unlink(report.c_str()) == 0 || errno == ENOENT) return true;
  status_log(LOG_STAMPED, clRed, 1, "ERROR: unlink(%s) (%s).", report.c_str(), errno_text());
  return false;
}

}  // namespace

std::string nod32_log_path() { return program_path("tmp/KVT-Nod32.log"); }

// nullopt when there is no items path, the file cannot be read, or it holds no records; callers
// take that as nothing to scan.
std::optional<std::vector<std::string>> nod32_build_path_list(const std::string& items_path) {
  if (items_path.empty()) return std::nullopt;
  auto items = read_items(items_path);
  if (items.error || items.records.empty()) return std::nullopt;
  std::vector<std::string> paths;
  paths.reserve(items.records.size());
  for (const ItemRecord& r : items.records) paths.push_back(r.Path);
  return paths;
}

// Reads one line without its newline or a \r just before it. Overlong lines come back in pieces of
// NOD32_LINE_MAX bytes plus any following continuation bytes. A last line with no newline is still
// returned, and false comes only when the stream was already at its end.
bool nod32_read_line(FILE* f, std::string& line) {
  line.clear();
  bool any = false;
  for (int c; (c = std::getc(f)) != EOF;) {
    any = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    // A full piece ends before the next character, not inside one.
    if (line.size() >= NOD32_LINE_MAX && (c & 0xC0) != 0x80) {
      std::ungetc(c, f);
      return true;
    }
    line += static_cast<char>(c);
  }
  return any;
}

void nod32_parse_log() {
  const std::string report = nod32_log_path();
  // The e flag, a glibc extension, opens the file close-on-exec, so child processes do not inherit
  // it.
  FilePtr f(std::fopen(report.c_str(), "rbe"));
  // With no report, virus_found keeps the 0 that nod32_scan set.
  if (!f) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: fopen(%s,\"rb\") (%s).", report.c_str(), errno_text());
    return;
  }
  bool clean = false;
  std::string line;
  while (nod32_read_line(f.get(), line)) {
    status_log(LOG_STAMPED, clPurple, 1, "    %s", line.c_str());
    // One matching line anywhere is enough to mark the scan clean; every line is logged either
    // way.
    if (line == NOD32_CLEAN_LINE) clean = true;
  }
  if (!clean) g().virus_found = 1;
}

// false only when run_and_wait_args fails. It is true when the report was judged, and also when no
// fresh report could be prepared.
bool nod32_scan(const std::vector<std::string>& paths) {
  Globals& G = g();
  // Reset first, so a verdict from an earlier scan never carries into this one.
  G.virus_found = 0;
  const std::string report = nod32_log_path();
  status_log(LOG_CONTINUE, clBlue, 1, "\r\n");
  status_log(LOG_STAMPED, clBlue, 1, "<<< Iniciando scan AntiVirus mediante Nod32 >>>");
  if (!remove_old_report(report)) {
    // Without a fresh report there is nothing to judge; the line above says why.
    status_log(LOG_STAMPED, clBlue, 1, "<<< Scan AntiVirus concluido >>>");
    return true;
  }
  // Only the report's own folder is made, not its parents; mkdir failing because the folder exists
  // is ignored.
  size_t cut = report.rfind('/');
  if (cut != std::string::npos && cut > 0) ::mkdir(report.substr(0, cut).c_str(), 0755);

  // The order follows SCAN_COMMAND: $1 is the scanner, $2 the report, and the rest are the paths
  // to scan.
  std::vector<std::string> args;
  args.reserve(paths.size() + 2);
  args.push_back(program_path(G.cfg.NOD32_PATH));
  args.push_back(report);
  args.insert(args.end(), paths.begin(), paths.end());

  set_main_window_visible(false);
  bool started = run_and_wait_args(SCAN_COMMAND, args);
  // Shown again even when the scanner could not be started.
  set_main_window_visible(true);
  if (!started) return false;

  nod32_parse_log();
  status_log(LOG_STAMPED, clBlue, 1, "<<< Scan AntiVirus concluido >>>");
  return true;
}

bool nod32_scan_wanted(const std::string& definition_name) {
  if (g().cfg.NOD32_SCAN == 0 || definition_name.empty()) return false;
  return file_has_line(definition_name, program_path(NOD32_LIST_FILE)) != 0;
}

// true, so the backup goes on, when no scan is wanted or there is nothing to list; otherwise the
// result of nod32_scan.
bool nod32_scan_before_backup(const std::string& definition_name, const std::string& items_path) {
  if (!nod32_scan_wanted(definition_name)) return true;
  auto paths = nod32_build_path_list(items_path);
  return !paths || nod32_scan(*paths);
}

bool nod32_scan_restored(const std::string& path) {
  bool started = nod32_scan({path});
  ::unlink(nod32_log_path().c_str());
  return started;
}

// Scans the current definition's items, or warns when there is no definition or its items file
// gives no paths.
void nod32_tool_button() {
  Globals& G = g();
  const TBRDef* def = G.current_bdef;
  auto paths = nod32_build_path_list(def ? def->ItemsPath : std::string());
  if (paths) {
    // The window's thread cannot end as a worker would; the red line has told.
    nod32_scan(*paths);
    return;
  }
  WARNING_BOX("La definición de copia de seguridad '%s' está vacía.", G.views.BDefL1.Text().c_str());
}

// Adds or removes name in the list that nod32_scan_wanted reads. Adding first creates the file
// empty when it is absent, and a name already present is not added twice.
void nod32_list_set(const std::string& name, bool on) {
  const std::string list = program_path(NOD32_LIST_FILE);
  if (!on) {
    if (file_exists(list)) remove_line(name, list);
    return;
  }
  if (!file_exists(list)) {
    FilePtr f(std::fopen(list.c_str(), "wbe"));
    if (!f) {
      status_log(LOG_STAMPED, clRed, 1, "ERROR: fopen(%s,\"wb\") (%s).", list.c_str(), errno_text());
      return;
    }
  }
  if (!file_has_line(name, list)) append_line(name, list);
}

}  // namespace brisko
