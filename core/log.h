#pragma once
// Status lines, the day log file and the error reporters.
#include <cstdarg>
#include <cstdint>
#include <string>

#include "codec/format_text.h"
#include "core/window_services.h"
#include "platform/errors.h"

namespace brisko {

enum LogMode { LOG_CONTINUE = 0, LOG_STAMPED = 1, LOG_NEWLINE = 2, LOG_TIME = 3 };

// Path of today's day log file ("logs/YYYY/MM/DD" under the program folder).
std::string day_log_path();

// Appends text unchanged to today's day log (one write under CS_LOG). A file that
// cannot be opened drops the text without a report.
void log_append(const std::string& text);

// Logs "stamp|file:line|message", shows it in a box and ends the program (exit 1).
[[noreturn]] void fatal_error(const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Shows the message in a box and returns; nothing is logged.
void warning_box(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Logs "stamp|file:line|message" only.
void log_error(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Appends a status line to the status window and, with to_file, to the day log.
void status_log(int mode, TColor colour, int to_file, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// The target of every worker's hand-over: the text is shown literally, except that
// "%%" becomes "%" (worker texts were formatted once already).
void status_log_text(int mode, TColor colour, int to_file, const std::string& text);

// The log fields every worker carries: a line is formatted into them on the worker,
// then shown from them on the window's thread.
struct WorkerLog {
  int32_t LogMode = 0;
  TColor LogColour = clBlack;
  uint8_t LogToFile = 0;
  char LogText[4096] = {};
  // Keeps mode, colour and flag and formats the text (at most 4095 bytes).
  void SetLog(int mode, TColor colour, int to_file, const char* fmt, va_list ap);
};

// Replaces the last characters of the status window with a text of the same length
// ("%%" in it shows as "%").
void status_replace_tail_text(TColor colour, const std::string& text);

// "%%" -> "%", the rest unchanged.
std::string unescape_percent(const std::string& text);

}  // namespace brisko

#define FATAL_ERROR(...) ::brisko::fatal_error(__FILE__, __LINE__, __VA_ARGS__)
#define WARNING_BOX(...) ::brisko::warning_box(__FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) ::brisko::log_error(__FILE__, __LINE__, __VA_ARGS__)
