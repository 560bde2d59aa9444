#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "codec/stamps.h"
#include "core/globals.h"
#include "platform/file_io.h"
#include "platform/thread.h"

namespace brisko {

namespace {

std::string stamp_text(const std::tm& tm) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%.4d/%.2d/%.2d %.2d:%.2d:%.2d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string base_name(const char* file) {
  std::string f = file ? file : "";
  auto cut = f.find_last_of("/\\");
  return cut == std::string::npos ? f : f.substr(cut + 1);
}

// tm is the one clock reading that both stamps the line and picks its day file.
std::string error_line(const std::tm& tm, const char* file, int line, const char* fmt, va_list ap) {
  std::string head = stamp_text(tm) + "|" + base_name(file) + ":" + std::to_string(line) + "|";
  std::string msg = vformat_text(LOG_TEXT_MAX, fmt, ap);
  std::string whole = head + msg;
  cut_utf8(whole, LOG_TEXT_MAX - 1);
  return whole + "\n";
}

std::string day_log_path_at(const std::tm& tm) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "logs/%.4d/%.2d/%.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return program_path(buf);
}

// The day file stays open between appends: making its folders, opening and closing
// it for every status line cost more than writing the line. It is opened again when
// the day (the path) changes or when the file was removed from under it. Used under
// CS_LOG only.
struct OpenDayFile {
  std::string path;
  FdGuard fd;

  // The held descriptor still writes to path's file.
  bool Serves(const std::string& p) const {
    if (!fd || p != path) return false;
    struct stat st;
    return fstat(fd.get(), &st) == 0 && st.st_nlink > 0;
  }
};

OpenDayFile& open_day_file() {
  static OpenDayFile f;
  return f;
}

// logs, logs/YYYY, logs/YYYY/MM: a folder that cannot be made only makes the open fail.
void make_day_folders(const std::string& path) {
  std::string logs = program_path("logs");
  mkdir(logs.c_str(), 0755);
  for (size_t pos = logs.size(); (pos = path.find('/', pos + 1)) != std::string::npos;)
    mkdir(path.substr(0, pos).c_str(), 0755);
}

// The day file is chosen from tm, the clock reading of the text's own stamp.
void append_to_day_log(const std::string& text, const std::tm& tm) {
  std::string path = day_log_path_at(tm);
  bool existed = true;
  {
    std::lock_guard<std::recursive_mutex> lock(g().CS_LOG);
    OpenDayFile& day = open_day_file();
    if (!day.Serves(path)) {
      day.fd.Reset();
      day.path.clear();
      make_day_folders(path);
      struct stat st;
      existed = stat(path.c_str(), &st) == 0;
      day.fd.Reset(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
      if (!day.fd) return;
      day.path = path;
    }
    // One write per text on an appending descriptor: two threads' texts never mix,
    // and the text is in the file as soon as this returns.
    write_all(day.fd.get(), text.data(), text.size());
  }
  if (!existed) run_on_ui([] { services().ws->RebuildHistoryTree(); });
}

// Workers queue their lines for the window without waiting (they reach the day
// file there too): a text a worker writes itself must go the same way, or it would
// overtake the lines still queued.
bool behind_queued_lines() {
  const Dispatcher& d = Dispatcher::Instance();
  return d.HasUiThread() && !d.OnUiThread();
}

void status_write(int mode, TColor colour, int to_file, const std::string& text) {
  if (behind_queued_lines()) {
    run_on_ui([&] { status_write(mode, colour, to_file, text); });
    return;
  }
  std::tm tm = local_now();  // one clock reading for both stamps of the line
  std::string win_prefix;
  std::string file_prefix;
  switch (mode) {
    case LOG_STAMPED:
      win_prefix = "\r\n" + stamp_text(tm) + " ";
      file_prefix = "\n" + stamp_text(tm) + " ";
      break;
    case LOG_NEWLINE:
      win_prefix = "\r\n";
      file_prefix = "\n";
      break;
    case LOG_TIME: {
      char buf[48];
      std::snprintf(buf, sizeof buf, " [%.2d:%.2d:%.2d] ", tm.tm_hour, tm.tm_min, tm.tm_sec);
      win_prefix = buf;
      break;
    }
    default:
      break;
  }
  // Prefix and text reach the day file in one append, so lines of two threads
  // never interleave there.
  if (to_file) append_to_day_log(file_prefix + text, tm);
  run_on_ui([&] { services().ws->StatusInsert(win_prefix, text, colour); });
}

}  // namespace

std::string day_log_path() { return day_log_path_at(local_now()); }

void log_append(const std::string& text) {
  if (behind_queued_lines()) {
    run_on_ui([&] { append_to_day_log(text, local_now()); });
    return;
  }
  append_to_day_log(text, local_now());
}

std::string unescape_percent(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

void fatal_error(const char* file, int line, const char* fmt, ...) {
  std::tm tm = local_now();
  va_list ap;
  va_start(ap, fmt);
  std::string text = error_line(tm, file, line, fmt, ap);
  va_end(ap);
  append_to_day_log(text, tm);
  run_on_ui([&] { services().ws->InfoBox(text); });
  std::fflush(nullptr);
  std::_Exit(1);
}

void warning_box(const char*, int, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat_text(LOG_TEXT_MAX - 1, fmt, ap) + "\n";
  va_end(ap);
  run_on_ui([&] { services().ws->InfoBox(text); });
}

void log_error(const char* file, int line, const char* fmt, ...) {
  std::tm tm = local_now();
  va_list ap;
  va_start(ap, fmt);
  std::string text = error_line(tm, file, line, fmt, ap);
  va_end(ap);
  if (behind_queued_lines()) {
    run_on_ui([&] { append_to_day_log(text, tm); });
    return;
  }
  append_to_day_log(text, tm);
}

void status_log(int mode, TColor colour, int to_file, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat_text(LOG_TEXT_MAX, fmt, ap);
  va_end(ap);
  status_write(mode, colour, to_file, text);
}

void status_log_text(int mode, TColor colour, int to_file, const std::string& text) {
  std::string t = unescape_percent(text);
  cut_utf8(t, LOG_TEXT_MAX);
  status_write(mode, colour, to_file, t);
}

void status_replace_tail_text(TColor colour, const std::string& text) {
  std::string t = unescape_percent(text);
  run_on_ui([&] { services().ws->StatusReplaceTail(t, colour); });
}

void WorkerLog::SetLog(int mode, TColor colour, int to_file, const char* fmt, va_list ap) {
  LogMode = mode;
  LogColour = colour;
  LogToFile = static_cast<uint8_t>(to_file);
  std::vsnprintf(LogText, sizeof LogText, fmt, ap);
}

}  // namespace brisko
