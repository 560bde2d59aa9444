/*
 * Provides text formatters, local-time stamps, file and folder helpers, record-file edits and the
 * launching of outside programs. Every record edit follows one path: open_for_line_edit opens a
 * descriptor plus a separate buffered reader, LineReader with ftello finds the byte range to drop,
 * and replace_without_range copies the rest into a temporary beside the target, syncs it, renames
 * it over the file, then syncs the folder. Programs start through posix_spawn with the settings in
 * SpawnActions, and spawn_and_wait folds the outcome into one int. Fd and FilePtr close what they
 * hold on every return path.
 */
#include "core/utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "core/clock.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/shutdown.h"
#include "platform/paths.h"

// Passed to posix_spawn so children inherit this process's environment.
extern char** environ;

namespace brisko {

namespace {

// Block size for both copy loops; each stack buffer has this size.
constexpr size_t COPY_BLOCK = 8192;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Owns one descriptor and closes it in the destructor or on Reset. Release hands it off without
// closing, which replace_without_range uses so that it can check close's own result.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Takes the time from program_clock rather than the system directly; localtime_r keeps the
// conversion usable from any thread.
std::tm local_now() {
  std::time_t t = program_clock().Now();
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Two decimals in the C locale, whatever LC_NUMERIC says.
std::string fixed2(double value) {
  char buf[64];
  // to_chars ignores the locale, so the separator is always '.'; 64 bytes hold any float in fixed
  // form with two decimals.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

// A line as read, without its "\n" when it has one.
std::string_view line_body(const char* line, ssize_t len) {
  // Only one trailing '\n' is removed; a '\r' before it stays part of the line.
  if (len > 0 && line[len - 1] == '\n') --len;
  return std::string_view(line, static_cast<size_t>(len));
}

// Reads lines with getline into a buffer it owns.
class LineReader {
 public:
  explicit LineReader(FILE* f) : f_(f) {}
  ~LineReader() { std::free(buf_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // false at the end of the file.
  bool Next(std::string_view& body) {
    // getline reuses and grows buf_, so the view handed out stays valid only until the next call
    // or the reader's destruction.
    len_ = ::getline(&buf_, &cap_, f_);
    if (len_ < 0) return false;
    body = line_body(buf_, len_);
    return true;
  }

 private:
  FILE* f_;
  char* buf_ = nullptr;
  size_t cap_ = 0;
  ssize_t len_ = 0;
};

// Loops until every byte is written and retries on EINTR; a zero return counts as failure, so the
// loop cannot spin.
bool write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t w = ::write(fd, data, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    len -= static_cast<size_t>(w);
  }
  return true;
}

// Copies [from, to) of src to dst. false with what failed in *read_failed.
bool copy_range(int src, int dst, int64_t from, int64_t to, bool* read_failed) {
  char buf[COPY_BLOCK];
  while (from < to) {
    size_t want = static_cast<size_t>(std::min<int64_t>(to - from, COPY_BLOCK));
    // pread leaves the descriptor's offset untouched, so one descriptor can be copied from twice
    // at different ranges.
    ssize_t r = ::pread(src, buf, want, from);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;  // the file shrank under us
      *read_failed = true;
      return false;
    }
    if (!write_all(dst, buf, static_cast<size_t>(r))) {
      *read_failed = false;
      return false;
    }
    from += r;
  }
  return true;
}

// The file a path names, through a symbolic link, so that a rename replaces the
// file and not the link.
std::string edit_target(const std::string& path) {
  struct stat st;
  // Only a symbolic link is resolved; if realpath fails, the path itself is used.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return path;
  return resolved;
}

void sync_parent_dir(const std::string& path) {
  auto cut = path.find_last_of('/');
  // The parent of "a" is ".", the parent of "/a" is "/", and the parent of "x/y/z" is "x/y".
  std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : path.substr(0, cut));
  // Syncing the folder makes the rename itself durable; a folder that cannot be opened is skipped
  // silently.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
}

// Opens a record file for an edit: readable and writable, as an in-place edit
// would need. A failure warns with a box.
bool open_for_edit(const std::string& path, Fd& fd, int64_t& size) {
  int raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st;
  if (raw < 0 || ::fstat(raw, &st) != 0) {
    int err = errno;
    if (raw >= 0) ::close(raw);
    WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s': %s", path.c_str(), errno_text_of(err));
    return false;
  }
  fd.Reset(raw);
  // This size, taken at open time, bounds every later range check and copy.
  size = st.st_size;
  return true;
}

// open_for_edit plus a buffered reader of the same file, for the line and record edits.
bool open_for_line_edit(const std::string& path, Fd& fd, int64_t& size, FilePtr& reader) {
  if (!open_for_edit(path, fd, size)) return false;
  // A second, independent open: reading through the buffer does not disturb pread on fd, and
  // ftello on the reader gives the byte offsets of line ends.
  reader.reset(std::fopen(path.c_str(), "rbe"));
  if (reader) return true;
  WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s': %s", path.c_str(), errno_text());
  return false;
}

// Writes the file without its bytes [from, to) beside it, syncs it and renames it
// over the old one. A broken read or write is fatal; the old file stays whole.
void replace_without_range(const std::string& path, int src, int64_t size, int64_t from, int64_t to) {
  std::string target = edit_target(path);
  // The temporary sits beside the target so rename stays within one file system; mkostemp replaces
  // the XXXXXX.
  std::string tmp_name = target + ".XXXXXX";
  Fd tmp(::mkostemp(tmp_name.data(), O_CLOEXEC));
  if (tmp.get() < 0) {
    WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s': %s", tmp_name.c_str(), errno_text());
    return;
  }
  struct stat st;
  // The copy takes the original's permission bits; if fstat fails, mkostemp's own mode stays.
  if (::fstat(src, &st) == 0) ::fchmod(tmp.get(), st.st_mode & 07777);
  bool read_failed = false;
  // Copies [0, from) and then [to, size): with size 100, from 10 and to 25, 85 bytes are written.
  bool ok = copy_range(src, tmp.get(), 0, from, &read_failed) &&
            copy_range(src, tmp.get(), to, size, &read_failed) && ::fsync(tmp.get()) == 0;
  if (ok) {
    // close can report a deferred write error, so its result counts; read_failed is cleared
    // because any failure from here on is a write.
    ok = ::close(tmp.Release()) == 0;
    read_failed = false;
  }
  if (!ok) {
    int err = errno;
    ::unlink(tmp_name.c_str());
    if (read_failed) FATAL_ERROR("ERROR: Leyendo del fichero '%s' (%s).", path.c_str(), errno_text_of(err));
    FATAL_ERROR("ERROR: Escribiendo en el fichero '%s' (%s).", path.c_str(), errno_text_of(err));
  }
  if (::rename(tmp_name.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp_name.c_str());
    FATAL_ERROR("ERROR: Escribiendo en el fichero '%s' (%s).", path.c_str(), errno_text_of(err));
  }
  sync_parent_dir(target);
}

// Skips count bytes; false when the file ends first.
bool skip_bytes(FILE* f, int64_t count) {
  char buf[256];
  while (count > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(count, sizeof buf));
    // fread returns short only at the end or on an error; either ends the skip with false.
    size_t got = std::fread(buf, 1, want, f);
    count -= static_cast<int64_t>(got);
    if (got < want) return false;
  }
  return true;
}

// A folder path relative to the program folder that stays inside it.
bool safe_relative_folder(const std::string& rel) {
  // A leading '/' or '\' is refused before native_path converts the separators.
  if (rel.empty() || rel[0] == '/' || rel[0] == '\\') return false;
  std::string native = native_path(rel);
  // Every component must name a real folder below the program's: "." or ".."
  // would empty the program folder itself or one above it.
  bool named = false;
  size_t start = 0;
  while (start < native.size()) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string part = native.substr(start, end - start);
    if (part == "." || part == "..") return false;
    // Empty parts from doubled or trailing slashes are skipped, so "update/" and "a//b" pass while
    // "a/../b" fails.
    if (!part.empty()) named = true;
    start = end + 1;
  }
  return named;
}

// folder must end in '/', because entry names are appended to it directly; the recursion adds the
// slash for subfolders.
void delete_below(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: opendir(%s) (%s).", folder.c_str(), errno_text());
    return;
  }
  while (struct dirent* e = ::readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = folder + e->d_name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      status_log(LOG_STAMPED, clRed, 1, "ERROR: stat(%s) (%s).", path.c_str(), errno_text());
      // An lstat failure stops this listing and leaves later entries in place; rmdir and unlink
      // results are not checked.
      return;
    }
    // lstat reports a link to a folder as a link, so it goes to unlink and its target is
    // untouched.
    if (S_ISDIR(st.st_mode)) {
      delete_below(path + "/");
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());  // files and links alike; a link is never followed
    }
  }
}

struct SpawnActions {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnActions() {
    // The child gets stdin and stdout on /dev/null and stderr duplicated from stdout, with every
    // descriptor from 3 up closed. It starts in a new session with no blocked signals, and
    // SIGPIPE, SIGINT and SIGTERM are reset to their default action whatever this process set.
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Starts argv and waits for it: exit status, 128 + signal, or -1 with errno.
int spawn_and_wait(const std::vector<std::string>& args, bool search_path) {
  if (args.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> argv;
  // posix_spawn takes non-const char pointers; the strings in args outlive the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  SpawnActions sa;
  pid_t pid = 0;
  // search_path picks posix_spawnp, which looks argv[0] up in PATH.
  int rc = search_path ? ::posix_spawnp(&pid, argv[0], &sa.fa, &sa.attr, argv.data(), environ)
                       : ::posix_spawn(&pid, argv[0], &sa.fa, &sa.attr, argv.data(), environ);
  if (rc != 0) {
    // posix_spawn returns its error instead of setting errno, so the error is copied into errno
    // for callers.
    errno = rc;
    return -1;
  }
  int status = 0;
  // Retries on EINTR, so a signal does not lose the child's status.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9), for example, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool run_shell(const std::string& command_line, const std::vector<std::string>& args) {
  // "brisko" becomes the script's $0, so the extra args land in $1, $2 and onward.
  std::vector<std::string> argv = {"/bin/sh", "-c", command_line, "brisko"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Any exit status counts as success; only a failure to start or to wait returns false.
  if (spawn_and_wait(argv, false) >= 0) return true;
  status_log(LOG_STAMPED, clRed, 1, "ERROR: CreateProcess(%s) (%s).", command_line.c_str(),
             errno_text());
  return false;
}

}  // namespace

std::string escape_percent(const std::string& text) {
  std::string out;
  // Reserves room for a few doubled signs; more only makes the string grow.
  out.reserve(text.size() + 8);
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string format_size(const std::string& prefix, uint64_t bytes) {
  // 1023 gives "1023 Bytes" and 1536 gives "1.50 KB".
  if (bytes < 1024ULL) return prefix + std::to_string(bytes) + " Bytes";
  // The quotient goes through single precision before it is printed.
  if (bytes < 1048576ULL) return prefix + fixed2(static_cast<float>(bytes / 1024.0)) + " KB";
  if (bytes < 1073741824ULL) return prefix + fixed2(static_cast<float>(bytes / 1048576.0)) + " MB";
  return prefix + fixed2(static_cast<float>(bytes / 1073741824.0)) + " GB";
}

std::string format_size_exact(const std::string& prefix, uint64_t bytes) {
  // Splits the count into whole MB, whole KB of the remainder and the bytes left: 1049601 gives "1
  // MB, 1 KB, 1 Bytes".
  uint64_t mb = bytes >= 1048576ULL ? bytes / 1048576ULL : 0;
  uint64_t rest = bytes - mb * 1048576ULL;
  uint64_t kb = rest >= 1024ULL ? rest / 1024ULL : 0;
  uint64_t b = rest - kb * 1024ULL;
  if (mb > 0) {
    return prefix + std::to_string(mb) + " MB, " + std::to_string(kb) + " KB, " + std::to_string(b) + " Bytes";
  }
  if (kb > 0) return prefix + std::to_string(kb) + " KB, " + std::to_string(b) + " Bytes";
  return prefix + std::to_string(b) + " Bytes";
}

std::string format_countdown(int32_t seconds) {
  std::string out = "Copia automática en ";
  int32_t s = seconds;
  // Zero is written out here, since the loop and the final seconds test add nothing for it; a
  // negative count leaves only the prefix.
  if (s == 0) out += "0 segundos";
  // Each unit only when strictly more than one unit is left: 3600 reads "60 minutos".
  struct Unit {
    int32_t size;
    const char* name;
  };
  static constexpr Unit units[] = {{86400, " días"}, {3600, " horas"}, {60, " minutos"}};
  for (const Unit& u : units) {
    if (s <= u.size) continue;
    // 90061 gives "1 días, 1 horas, 1 minutos, 1 segundos".
    out += std::to_string(s / u.size) + u.name;
    s %= u.size;
    if (s > 0) out += ", ";
  }
  if (s > 0) out += std::to_string(s) + " segundos";
  return out;
}

uint64_t now_stamp() {
  std::tm tm = local_now();
  // Each field is multiplied into its own decimal digits, so the number reads YYYYMMDDhhmmss and
  // stamps sort in time order.
  return static_cast<uint64_t>(tm.tm_year + 1900) * 10000000000ULL +
         static_cast<uint64_t>(tm.tm_mon + 1) * 100000000ULL + static_cast<uint64_t>(tm.tm_mday) * 1000000ULL +
         static_cast<uint64_t>(tm.tm_hour) * 10000ULL + static_cast<uint64_t>(tm.tm_min) * 100ULL +
         static_cast<uint64_t>(tm.tm_sec);
}

std::string format_stamp(uint64_t stamp) {
  char buf[64];
  // Divisions and remainders by 100 undo now_stamp's packing; %.4llu pads the year to four digits
  // with zeros.
  std::snprintf(buf, sizeof buf, "%.4llu/%.2llu/%.2llu %.2llu:%.2llu:%.2llu",
                static_cast<unsigned long long>(stamp / 10000000000ULL),
                static_cast<unsigned long long>(stamp / 100000000ULL % 100),
                static_cast<unsigned long long>(stamp / 1000000ULL % 100),
                static_cast<unsigned long long>(stamp / 10000ULL % 100),
                static_cast<unsigned long long>(stamp / 100ULL % 100), static_cast<unsigned long long>(stamp % 100));
  return buf;
}

int32_t now_time_t() {
  std::tm tm = local_now();
  // Forced daylight-saving flag: the schedule's stored due times depend on it.
  tm.tm_isdst = 1;
  return static_cast<int32_t>(std::mktime(&tm));
}

void truncate_file(const std::string& path, int64_t length) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  // Failures of open and ftruncate are dropped without a report; Fd closes the file on both
  // returns.
  if (fd.get() < 0) return;
  if (::ftruncate(fd.get(), length) != 0) return;
}

int dir_exists(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  // Any opendir failure, including a denied permission, reads as 0.
  return dir ? 1 : 0;
}

int file_exists(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "rbe"));
  if (!f) return 0;
  // A folder opens for reading here, but it is no file.
  struct stat st;
  // fstat on the open stream checks the very file that was opened.
  return ::fstat(fileno(f.get()), &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

void make_path_dirs(const std::string& path) {
  // Only parts before the last '/' are made: for "a/b/c.txt" these are "a" and "a/b".
  for (size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
    if (cut == 0) continue;  // the root
    std::string folder = path.substr(0, cut);
    if (folder.back() == '/') continue;  // "a//b": the same folder again
    ::mkdir(folder.c_str(), 0755);
    if (!dir_exists(folder)) FATAL_ERROR("ERROR: No se puedo crear el directorio: %s", folder.c_str());
  }
}

void delete_tree_contents(const std::string& folder) {
  if (!safe_relative_folder(folder)) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: Ruta no permitida para borrar su contenido: '%s'.",
               folder.c_str());
    return;
  }
  // The path is checked while still relative and only then anchored in the program folder; the
  // trailing '/' is what delete_below needs.
  std::string full = program_path(folder);
  if (full.back() != '/') full += '/';
  delete_below(full);
}

bool run_and_wait(const std::string& command_line) { return run_shell(command_line, {}); }

bool run_and_wait_args(const std::string& command_line, const std::vector<std::string>& args) {
  return run_shell(command_line, args);
}

int run_program(const std::vector<std::string>& argv) { return spawn_and_wait(argv, true); }

int copy_stream(FILE* src, FILE* dst) {
  char buf[COPY_BLOCK];
  for (;;) {
    size_t got = std::fread(buf, 1, sizeof buf, src);
    if (got > 0 && std::fwrite(buf, 1, got, dst) != got) return 0;
    // A short read means the end or an error, and ferror tells them apart; an empty source returns
    // 1 with nothing written.
    if (got < sizeof buf) return std::ferror(src) ? 0 : 1;
  }
}

int file_has_line(const std::string& text, const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "rbe"));
  // A file that cannot be opened counts as having no such line.
  if (!f) return 0;
  LineReader reader(f.get());
  std::string_view line;
  while (reader.Next(line)) {
    if (line == text) return 1;
  }
  return 0;
}

void append_line(const std::string& text, const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "abe"));
  if (!f) return;
  // Write errors are not checked; closing the stream flushes it.
  std::fwrite(text.data(), 1, text.size(), f.get());
  std::fputc('\n', f.get());
}

void remove_line(const std::string& text, const std::string& path) {
  Fd fd;
  int64_t size = 0;
  FilePtr f(nullptr);
  if (!open_for_line_edit(path, fd, size, f)) return;
  LineReader reader(f.get());
  std::string_view line;
  int64_t start = 0;
  while (reader.Next(line)) {
    // ftello after each line gives the offset just past it, so [start, end) covers that line with
    // its '\n'.
    int64_t end = ftello(f.get());
    if (line == text) {
      replace_without_range(path, fd.get(), size, start, end);
      return;
    }
    start = end;
  }
}

void remove_record(const std::string& key, int n, int m, const std::string& path) {
  Fd fd;
  int64_t size = 0;
  FilePtr f(nullptr);
  if (!open_for_line_edit(path, fd, size, f)) return;
  LineReader reader(f.get());
  std::string_view line;
  for (;;) {
    int64_t start = ftello(f.get());
    if (!reader.Next(line)) return;
    // Only the first line of a record is compared. With n = 3 and m = 16, a record is the key
    // line, two more lines and 16 bytes.
    bool match = line == key;
    // The rest of the record; a torn last record ends at the end of the file.
    bool whole = true;
    for (int i = 1; i < n && whole; ++i) whole = reader.Next(line);
    if (whole) whole = skip_bytes(f.get(), m);
    if (match) {
      int64_t end = whole ? ftello(f.get()) : size;
      replace_without_range(path, fd.get(), size, start, end);
      return;
    }
    // A torn record that does not match ends the search.
    if (!whole) return;
  }
}

void cut_file_range(const std::string& path, int64_t from, int64_t to) {
  Fd fd;
  int64_t size = 0;
  if (!open_for_edit(path, fd, size)) return;
  // For a 100-byte file, [10, 25) is cut, while [90, 120) and [30, 20) are refused.
  if (from < 0 || from > to || to > size) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: Rango incorrecto [%lld, %lld) en el fichero '%s' de %lld bytes.",
               static_cast<long long>(from), static_cast<long long>(to), path.c_str(),
               static_cast<long long>(size));
    return;
  }
  // An empty range changes nothing, so the rewrite is skipped.
  if (from == to) return;
  replace_without_range(path, fd.get(), size, from, to);
}

int shutdown_computer(const std::string& message) {
  // g().shutdown may be unset; both calls then report and return 0.
  if (!g().shutdown) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: No hay servicio de apagado del equipo.");
    return 0;
  }
  return g().shutdown->Shutdown(message);
}

int abort_shutdown() {
  if (!g().shutdown) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: No hay servicio de apagado del equipo.");
    return 0;
  }
  return g().shutdown->Abort();
}

}  // namespace brisko
