#pragma once
// The antivirus scan: an outside scanner (NOD32_PATH) run over a definition's
// items before their copy, over restored files, or on demand; its report is echoed
// into the status window and judged by its one clean line.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace brisko {

// The definitions whose items are scanned before their copy, one name a line.
constexpr const char* NOD32_LIST_FILE = "etc\\bdef\\nod32.txt";
// The one line of a report that means clean.
constexpr const char* NOD32_CLEAN_LINE = "Cantidad de virus detectados: 0";
// Longest report line read at once; a longer one is read in pieces.
constexpr size_t NOD32_LINE_MAX = 2047;

// Where the scanner writes its report: tmp/KVT-Nod32.log in the program folder.
std::string nod32_log_path();

// The items of a definition's items file, in file order (folders end in '/');
// nothing when the file cannot be read or holds no item.
std::optional<std::vector<std::string>> nod32_build_path_list(const std::string& items_path);

// Runs the scanner over every path in one run and waits for it, then echoes and
// judges its report (g().virus_found). The report of an earlier scan is deleted
// first. false when the scanner could not be started (after its red line): a
// worker then ends its run.
bool nod32_scan(const std::vector<std::string>& paths);

// Reads the report: each line to the status window and the day log, virus_found
// set when no line is clean. A missing report is a red line and counts as clean.
void nod32_parse_log();

// One report line (at most NOD32_LINE_MAX bytes, never a character cut in two),
// without its LF or CR LF. false at the end of the file.
bool nod32_read_line(FILE* f, std::string& line);

// The scan before a backup is on for this definition: NOD32_SCAN and its name in
// the list file.
bool nod32_scan_wanted(const std::string& definition_name);

// The backup run's scan before its first server step: the definition's items when
// its scan is on and it has any; the report stays for the notification. false
// only when the scanner could not be started.
bool nod32_scan_before_backup(const std::string& definition_name, const std::string& items_path);

// The restore worker's scan of a restored path; the report is deleted right after
// (the restore keeps none: nothing mails it). false only when the scanner could not
// be started.
bool nod32_scan_restored(const std::string& path);

// The "Nod32" tool button (window's thread): scans the current definition's items,
// or warns that it has none.
void nod32_tool_button();

// The "Nod32" box beside the definition selector was ticked (on) or cleared for
// the definition name: adds it to the list file (made empty when missing) unless
// listed, or removes its first line.
void nod32_list_set(const std::string& name, bool on);

}  // namespace brisko
