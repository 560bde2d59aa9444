#pragma once
// Small services shared by every subsystem: text formatters, time stamps, record-file
// edits, folders, outside programs, shutdown and the librsync delta.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brisko {

// A copy with every '%' doubled, for user text inside a worker's status format.
std::string escape_percent(const std::string& text);

// Formatters: C-locale numbers, safe from any thread.
// "<prefix>N Bytes", "<prefix>N.NN KB", "... MB", "... GB".
std::string format_size(const std::string& prefix, uint64_t bytes);
// "<prefix>A MB, B KB, C Bytes", leading zero units left out.
std::string format_size_exact(const std::string& prefix, uint64_t bytes);
// "Copia automática en 1 días, 2 horas, ..." (the scheduler's countdown).
std::string format_countdown(int32_t seconds);

// Local time as YYYYMMDDhhmmss in decimal digits.
uint64_t now_stamp();
// "YYYY/MM/DD hh:mm:ss" from a stamp's digits.
std::string format_stamp(uint64_t stamp);
// Local time through mktime with the daylight-saving flag forced to 1; the scale of
// the schedule's due times.
int32_t now_time_t();

// Paths below are used as given (callers pass program_path(...) for data files).
// Sets an existing file's end at length; no report.
void truncate_file(const std::string& path, int64_t length);
// 1 when the folder can be listed.
int dir_exists(const std::string& path);
// 1 when the file opens for reading.
int file_exists(const std::string& path);
// Creates every folder before the path's last '/' (a leading '/' is the existing
// root); a folder that cannot be made is fatal.
void make_path_dirs(const std::string& path);
// Deletes everything inside a program-relative folder ("update\"); the folder stays.
// An empty, absolute or upward ("..") path is refused with a red line; symbolic
// links are removed, never followed.
void delete_tree_contents(const std::string& folder);

// Runs a command line through /bin/sh -c in a session of its own (stdin, stdout and
// stderr on /dev/null, no other descriptor) and waits for it. false when it could
// not be started (after the red status line); the caller then ends its run.
bool run_and_wait(const std::string& command_line);
// The same with extra positional parameters ($1, $2, ...) that are never pasted
// into the shell text.
bool run_and_wait_args(const std::string& command_line, const std::vector<std::string>& args);
// Runs argv[0] (looked up in PATH) with these arguments, without a shell, the same
// way, and waits: its exit status, 128 + signal when killed, or -1 when it could not
// be started (errno tells why). No report.
int run_program(const std::vector<std::string>& argv);

// Copies from the current positions in blocks of 8192 bytes: 1 at the source's end,
// 0 on a read error or a short write.
int copy_stream(FILE* src, FILE* dst);

// Record-file edits. Lines compare without their "\n" (a last line without one
// compares the same). An edit writes the new content beside the file and renames it
// over, so an interrupted edit leaves the old file whole.
// 1 when a line of the file equals text.
int file_has_line(const std::string& text, const std::string& path);
// Appends text and "\n"; nothing when the file cannot be opened.
void append_line(const std::string& text, const std::string& path);
// Removes the first line equal to text; warns with a box when the file cannot be
// opened; no match leaves the file untouched.
void remove_line(const std::string& text, const std::string& path);
// Removes the first record whose key line equals key; a record is the key line,
// n-1 further lines and m bytes.
void remove_record(const std::string& key, int n, int m, const std::string& path);
// Removes the bytes [from, to). A range outside the file (or reversed) leaves the
// file untouched, after a red status line.
void cut_file_range(const std::string& path, int64_t from, int64_t to);

// Delta of new_file against the signature (both read from their current positions)
// written to delta. 1 identical (the delta is one copy of the stored size from
// offset 0 with no literal data, or both are empty), 0 differs, -1 failure (after a
// red status line).
int compute_delta(FILE* signature, FILE* new_file, FILE* delta, int64_t size);

// Through g().shutdown: 1 when the system accepted, 0 when it refused or when no
// service is installed (a red line then).
int shutdown_computer(const std::string& message);
int abort_shutdown();

}  // namespace brisko
