#pragma once
// Small services shared by every subsystem: text formatters, time stamps, record-file
// edits in place, folders, outside programs, shutdown and the librsync delta.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brisko {

std::string escape_percent(const std::string& text);

std::string format_size(const std::string& prefix, uint64_t bytes);
std::string format_size_exact(const std::string& prefix, uint64_t bytes);
std::string format_countdown(int32_t seconds);

uint64_t now_stamp();
std::string format_stamp(uint64_t stamp);
int32_t now_time_t();

// Paths below are used as given (callers pass program_path(...) for data files).
void truncate_file(const std::string& path, int64_t length);
int dir_exists(const std::string& path);
int file_exists(const std::string& path);
void make_path_dirs(const std::string& path);
void delete_tree_contents(const std::string& folder);
// Runs a command line through /bin/sh -c and waits for it. false when it could not
// be started (after the red status line).
bool run_and_wait(const std::string& command_line);
// The same with extra positional parameters ($1, $2, ...) that are never pasted
// into the shell text.
bool run_and_wait_args(const std::string& command_line, const std::vector<std::string>& args);

int copy_stream(FILE* src, FILE* dst);
int file_has_line(const std::string& text, const std::string& path);
void append_line(const std::string& text, const std::string& path);
void remove_line(const std::string& text, const std::string& path);
void remove_record(const std::string& key, int n, int m, const std::string& path);
void cut_file_range(const std::string& path, int64_t from, int64_t to);

// 1 identical, 0 differs (delta written), -1 failure (after a red status line).
int compute_delta(FILE* signature, FILE* new_file, FILE* delta, int64_t size);

int shutdown_computer(const std::string& message);
int abort_shutdown();

}  // namespace brisko
