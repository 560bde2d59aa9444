/*
 * Writes files so that a failure leaves the old contents. A rewrite goes through a temporary file
 * and a rename, and a failed append is cut back. Creation and moves refuse to replace an existing
 * name. Each function returns 0 or an errno, never -1.
 */
#include "codec/safe_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace brisko {

namespace {

// Gives the folder a rename lands in: "x/y/z" gives "x/y", "/a" gives "/", and a bare name gives
// ".".
std::string folder_of(const std::string& path) {
  auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

// A rename is durable only once its folder is synced; a failure here changes
// nothing about the result, so it is not reported.
void sync_folder(const std::string& path) {
  FdGuard dir(open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
}

// Keeps a failure from reading as success when errno was left at 0.
int errno_or(int fallback) { return errno ? errno : fallback; }

}  // namespace

int read_whole_file(const std::string& path, std::string& out) {
  out.clear();
  FdGuard fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_or(EIO);
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_or(EIO);
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

int replace_file(const std::string& path, const std::string& content) {
  return replace_file_with(path, [&](int fd) { return write_all(fd, content.data(), content.size()); });
}

int replace_file_with(const std::string& path, const std::function<int(int fd)>& fill) {
  // The temporary file sits beside path, so the rename stays within one file system.
  std::string tmpl = path + ".tmpXXXXXX";
  int raw = mkostemp(tmpl.data(), O_CLOEXEC);
  if (raw < 0) return errno_or(EIO);
  FdGuard fd(raw);
  struct stat st;
  // mkostemp creates the file with mode 0600, so the old file's bits, or 0644 for a new file, are
  // set explicitly.
  mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  int err = fchmod(fd.get(), mode) == 0 ? 0 : errno_or(EIO);
  if (!err) err = fill(fd.get());
  if (!err && fsync(fd.get()) != 0) err = errno_or(EIO);
  // A failed close can mean the data never reached the disk, so the close must succeed before the
  // rename.
  if (!err) err = fd.Close();
  if (!err && rename(tmpl.c_str(), path.c_str()) != 0) err = errno_or(EIO);
  if (err) {
    unlink(tmpl.c_str());
    return err;
  }
  sync_folder(path);
  return 0;
}

int append_record(const std::string& path, const std::string& bytes) {
  FdGuard fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) return errno_or(EIO);
  struct stat st;
  // The size before writing is the point the file is cut back to.
  if (fstat(fd.get(), &st) != 0) return errno_or(EIO);
  int err = write_all(fd.get(), bytes.data(), bytes.size());
  if (!err && fsync(fd.get()) != 0) err = errno_or(EIO);
  if (err) {
    // Cutting back only shrinks the file, so it works on a full disk too.
    if (ftruncate(fd.get(), st.st_size) == 0) fsync(fd.get());
    return err;
  }
  return fd.Close();
}

int create_if_missing(const std::string& path, bool* created) {
  if (created) *created = false;
  FdGuard fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) {
    // An existing file counts as success, with created left false.
    if (errno == EEXIST) return 0;
    return errno_or(EIO);
  }
  if (created) *created = true;
  return fd.Close();
}

int move_no_replace(const std::string& from, const std::string& to) {
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    sync_folder(to);
    return 0;
  }
  // Any other failure, EEXIST included, is returned. Only a missing flag or system call falls
  // back.
  if (errno != EINVAL && errno != ENOSYS) return errno_or(EIO);
  // A file system without the flag: link refuses an existing name just the same.
  if (link(from.c_str(), to.c_str()) != 0) return errno_or(EIO);
  if (unlink(from.c_str()) != 0) {
    // The new name was linked but the old one stayed; dropping the new link leaves only from.
    int err = errno_or(EIO);
    unlink(to.c_str());
    return err;
  }
  sync_folder(to);
  return 0;
}

}  // namespace brisko
