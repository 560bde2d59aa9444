#include "server/content_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <librsync.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "server/fs_util.h"
#include "server/store.h"

namespace brisko::server {

namespace {

// The id a content file name stands for ("12", "12.sig" or "12.d"), and whether it
// is a file of the whole form (the body or its signature) rather than the delta; 0
// for any other name.
uint64_t content_id_of(const std::string& name, bool* whole_form) {
  const size_t dot = name.find('.');
  const std::string digits = name.substr(0, dot);
  const std::string suffix = dot == std::string::npos ? "" : name.substr(dot);
  if (suffix != "" && suffix != ".sig" && suffix != ".d") return 0;
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  *whole_form = suffix != ".d";
  return std::stoull(digits);
}

// Deletes every entry of dir that drop(name) chooses.
template <class Drop>
bool remove_entries(const std::string& dir, Drop drop) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !drop(name)) continue;
    ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
  return true;
}

// Why the content's file fails the start-up check; empty when it passes.
std::string check_content(const std::string& path, uint64_t size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::string("missing: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a file";
  if (static_cast<uint64_t>(st.st_size) != size)
    return "size " + std::to_string(st.st_size) + " instead of " + std::to_string(size);
  return "";
}

}  // namespace

bool ContentFiles::Prepare(Store& index, std::string* error, std::vector<std::string>* report) {
  if (!make_private_dir(Dir()) || !make_private_dir(TempDir())) {
    *error = "cannot create " + Dir() + " or " + TempDir() + ": " + std::strerror(errno);
    return false;
  }
  if (!remove_entries(TempDir(), [](const std::string&) { return true; })) {
    *error = "cannot empty " + TempDir() + ": " + std::strerror(errno);
    return false;
  }
  auto rows = index.Contents();
  if (!rows) {
    *error = "index: " + index.Error();
    return false;
  }
  // Each content's files of the form the index keeps it in, by whether it is whole.
  std::map<uint64_t, bool> known;
  for (const auto& r : *rows) known[r.id] = r.base == 0;
  remove_entries(Dir(), [&known](const std::string& name) {
    bool whole_form = false;
    uint64_t id = content_id_of(name, &whole_form);
    if (id == 0) return false;
    // Not named at all, or the other form: a delta not committed, or a body its
    // committed delta replaced.
    auto it = known.find(id);
    return it == known.end() || it->second != whole_form;
  });
  std::map<uint64_t, std::string> bad;
  for (const auto& r : *rows) {
    const bool whole = r.base == 0;
    std::string why = whole ? check_content(Body(r.id), r.size) : check_content(Delta(r.id), r.stored);
    if (!why.empty()) bad[r.id] = "content/" + std::to_string(r.id) + (whole ? " " : ".d ") + why;
    if (!why.empty() || !whole || r.signature_in_index) continue;
    why = check_content(Signature(r.id), signature_size(r.size));
    if (why.empty() || (::unlink(Signature(r.id).c_str()) != 0 && errno == ENOENT)) continue;
    report->push_back("signature of content " + std::to_string(r.id) + " removed (" + why +
                      "): the next backup sends its file whole");
  }
  return bad.empty() || Quarantine(index, std::move(bad), error, report);
}

bool ContentFiles::Quarantine(Store& index, std::map<uint64_t, std::string> bad, std::string* error,
                              std::vector<std::string>* report) {
  auto moved = index.Quarantine(&bad);
  if (!moved) {
    *error = "quarantine: " + index.Error();
    return false;
  }
  // What is left of their files goes aside for the administrator.
  if (!make_private_dir(QuarantineDir())) {
    *error = "cannot create " + QuarantineDir() + ": " + std::strerror(errno);
    return false;
  }
  for (const auto& entry : bad) {
    for (const auto& path : FilesOf(entry.first)) {
      std::string name = path.substr(path.rfind('/') + 1);
      std::rename(path.c_str(), (QuarantineDir() + "/" + name).c_str());
    }
  }
  for (const auto& q : *moved)
    report->push_back("quarantined version " + std::to_string(q.version) + " of " + q.path + " (backup " +
                      std::to_string(q.backup) + "): " + q.reason);
  for (const auto& entry : bad)
    report->push_back("quarantined content " + std::to_string(entry.first) + ": " + entry.second);
  return true;
}

// ---------------------------------------------------------------------------------

TempFile::TempFile(const std::string& dir) {
  std::string pattern = dir + "/part-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return;
  file_ = ::fdopen(fd, "w+b");
  if (!file_) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return;
  }
  path_ = pattern;
}

TempFile::~TempFile() {
  if (file_) std::fclose(file_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool TempFile::Flush() { return file_ && std::fflush(file_) == 0; }

void TempFile::StartWrite() {
  // Only a head start: whether it works or not, Sync makes the file durable.
  if (Flush()) ::sync_file_range(::fileno(file_), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool TempFile::Sync() {
  if (file_) return Flush() && ::fdatasync(::fileno(file_)) == 0;
  if (path_.empty()) return false;
  // Closed: a descriptor of its own reports a write-back failure nobody has seen yet.
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fdatasync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool TempFile::Close() {
  if (!file_) return !path_.empty();
  bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

bool TempFile::MoveTo(const std::string& to) {
  if (path_.empty() || !Close() || std::rename(path_.c_str(), to.c_str()) != 0) return false;
  path_.clear();
  return true;
}

// ---------------------------------------------------------------------------------

CappedSink::CappedSink(FILE* to, uint64_t cap, bool drain) : to_(to), left_(cap), drain_(drain) {
  cookie_io_functions_t io{};
  io.write = &CappedSink::Write;
  file_ = ::fopencookie(this, "wb", io);
}

CappedSink::~CappedSink() {
  if (file_) std::fclose(file_);
}

ssize_t CappedSink::Write(void* self, const char* data, size_t len) {
  auto* s = static_cast<CappedSink*>(self);
  size_t keep = len;
  if (keep > s->left_) {
    keep = static_cast<size_t>(s->left_);
    s->over_ = true;
  }
  if (keep > 0 && !s->failed_) {
    if (std::fwrite(data, 1, keep, s->to_) != keep) s->failed_ = true;
    s->left_ -= keep;
  }
  // A stream's write may not return a negative count: stdio would miscount its
  // buffer. Nothing written is the failure it understands.
  if (s->failed_ || (s->over_ && !s->drain_)) return 0;
  return static_cast<ssize_t>(len);
}

bool CappedSink::Finish() {
  // A short write past the buffer leaves only the stream's error mark behind.
  bool ok = file_ && !std::ferror(file_);
  ok = file_ && std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok && !failed_ && (!to_ || std::fflush(to_) == 0);
}

// ---------------------------------------------------------------------------------

bool write_signature(FILE* body, FILE* sig) {
  std::rewind(body);
  return rs_sig_file(body, sig, SIGNATURE_BLOCK, SIGNATURE_STRONG_SUM, RS_MD4_SIG_MAGIC, nullptr) == RS_DONE &&
         std::fflush(sig) == 0;
}

bool apply_delta(FILE* base, FILE* delta, FILE* out) {
  std::rewind(base);
  std::rewind(delta);
  return rs_patch_file(base, delta, out, nullptr) == RS_DONE && std::fflush(out) == 0;
}

bool sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace brisko::server
