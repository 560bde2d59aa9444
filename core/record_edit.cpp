#include "core/record_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "codec/safe_file.h"
#include "core/log.h"
#include "platform/file_io.h"

namespace brisko {

namespace {

constexpr size_t COPY_BLOCK = 8192;

// A line as read, without its "\n" when it has one.
std::string_view line_body(const char* line, ssize_t len) {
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

// Copies [from, to) of src to dst: 0 or the errno, with *read_failed telling which
// side failed.
int copy_range(int src, int dst, int64_t from, int64_t to, bool* read_failed) {
  char buf[COPY_BLOCK];
  while (from < to) {
    size_t want = static_cast<size_t>(std::min<int64_t>(to - from, COPY_BLOCK));
    ssize_t r = ::pread(src, buf, want, from);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      *read_failed = true;
      return r == 0 ? EIO : errno;  // 0: the file shrank under us
    }
    *read_failed = false;
    if (int err = write_all(dst, buf, static_cast<size_t>(r))) return err;
    from += r;
  }
  return 0;
}

// The file a path names, through a symbolic link, so that a rename replaces the
// file and not the link.
std::string edit_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return path;
  return resolved;
}

// Opens a record file for an edit: readable and writable, as an in-place edit
// would need. A failure warns with a box.
bool open_for_edit(const std::string& path, FdGuard& fd, int64_t& size) {
  fd.Reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s': %s", path.c_str(), errno_text());
    return false;
  }
  size = st.st_size;
  return true;
}

// open_for_edit plus a buffered reader of the same file, for the line and record edits.
bool open_for_line_edit(const std::string& path, FdGuard& fd, int64_t& size, FilePtr& reader) {
  if (!open_for_edit(path, fd, size)) return false;
  reader.reset(std::fopen(path.c_str(), "rbe"));
  if (reader) return true;
  WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s': %s", path.c_str(), errno_text());
  return false;
}

// Writes the file without its bytes [from, to) beside it, syncs it and renames it
// over the old one. A broken read or write is fatal; the old file stays whole.
void replace_without_range(const std::string& path, int src, int64_t size, int64_t from, int64_t to) {
  bool copying = false;
  bool read_failed = false;
  int err = replace_file_with(edit_target(path), [&](int tmp) {
    copying = true;
    int e = copy_range(src, tmp, 0, from, &read_failed);
    return e ? e : copy_range(src, tmp, to, size, &read_failed);
  });
  if (!err) return;
  if (!copying) {
    // The temporary file could not be made: nothing was touched.
    WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s': %s", path.c_str(), errno_text_of(err));
    return;
  }
  if (read_failed) FATAL_ERROR("ERROR: Leyendo del fichero '%s' (%s).", path.c_str(), errno_text_of(err));
  FATAL_ERROR("ERROR: Escribiendo en el fichero '%s' (%s).", path.c_str(), errno_text_of(err));
}

}  // namespace

int file_has_line(const std::string& text, const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "rbe"));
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
  std::fwrite(text.data(), 1, text.size(), f.get());
  std::fputc('\n', f.get());
}

void remove_line(const std::string& text, const std::string& path) {
  FdGuard fd;
  int64_t size = 0;
  FilePtr f(nullptr);
  if (!open_for_line_edit(path, fd, size, f)) return;
  LineReader reader(f.get());
  std::string_view line;
  int64_t start = 0;
  while (reader.Next(line)) {
    int64_t end = ftello(f.get());
    if (line == text) {
      replace_without_range(path, fd.get(), size, start, end);
      return;
    }
    start = end;
  }
}

}  // namespace brisko
