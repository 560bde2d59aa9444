#include "protocol/restore_ops.h"

#include <fcntl.h>
#include <librsync.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/file_attributes.h"
#include "codec/restore_list.h"
#include "core/format.h"
#include "core/log.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/folder_handle.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_utils.h"
#include "protocol/restore_parts.h"
#include "protocol/session_state.h"

namespace brisko {

namespace {

// The signature the server's delta expects.
constexpr size_t SIGNATURE_BLOCK = 2048;
constexpr size_t SIGNATURE_STRONG_SUM = 8;
// The fields of a listing request before the prefix.
constexpr size_t LIST_REQUEST_FIXED = 20;

std::string shown(const std::string& text) { return escape_percent(text); }

constexpr char TEMP_PREFIX[] = ".brisko-restore-";
constexpr char TEMP_SUFFIX[] = ".part";
constexpr size_t TEMP_RANDOM = 6;

// The restored bytes go to a new file beside the destination that replaces it only
// once the server has confirmed them, so a failed attempt leaves what was there and
// the local copy a delta reads from is never cut short while it is read. The
// destination's folder is reached from the restore's root and held open: the file
// is made, given its mode and renamed in that folder, never through a path that a
// link put in place meanwhile could divert.
class RestoreTarget {
 public:
  RestoreTarget(const Globals& G, const std::string& root, const std::string& dest)
      : G_(G), folder_path_(dest.substr(0, dest.rfind('/') + 1)), name_(dest.substr(dest.rfind('/') + 1)) {
    folder_ = open_restore_folder(root, dest, true);
    if (!folder_) return;
    std::string temp;
    const int fd = create_unique_file_at(folder_.get(), TEMP_PREFIX, TEMP_RANDOM, TEMP_SUFFIX, &temp);
    if (fd < 0) return;
    temp_ = temp;
    note_restore_part(G_, folder_path_ + temp_);
    file_ = ::fdopen(fd, "w+b");
    if (!file_) {
      const int err = errno;
      ::close(fd);
      errno = err;
    }
  }
  ~RestoreTarget() {
    if (file_) std::fclose(file_);
    if (!temp_.empty() && ::unlinkat(folder_.get(), temp_.c_str(), 0) == 0) forget_restore_part(G_, folder_path_ + temp_);
  }
  RestoreTarget(const RestoreTarget&) = delete;
  RestoreTarget& operator=(const RestoreTarget&) = delete;

  bool ok() const { return file_ != nullptr; }
  FILE* File() { return file_; }
  // Whether the destination is already the file st describes.
  bool Holds(const struct stat& st) const {
    struct stat d;
    return ::fstatat(folder_.get(), name_.c_str(), &d, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(d.st_mode) &&
           d.st_dev == st.st_dev && d.st_ino == st.st_ino;
  }
  // Gives the destination as it stands the stored attributes.
  void ApplyToDestination(uint32_t attributes) const {
    FdGuard fd(::openat(folder_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd) apply_restored_attributes(fd.get(), attributes);
  }
  // Writes the file out, gives it the stored attributes and puts it in the
  // destination's place; false with errno set when any step failed.
  bool Commit(uint32_t attributes) {
    int err = 0;
    if (std::fflush(file_) != 0) err = errno;
    if (err == 0) apply_restored_attributes(::fileno(file_), attributes);
    if (std::fclose(file_) != 0 && err == 0) err = errno;
    file_ = nullptr;
    if (err == 0 && ::renameat(folder_.get(), temp_.c_str(), folder_.get(), name_.c_str()) != 0) err = errno;
    if (err != 0) {
      errno = err;
      return false;
    }
    forget_restore_part(G_, folder_path_ + temp_);
    temp_.clear();
    return true;
  }

 private:
  const Globals& G_;
  std::string folder_path_;
  std::string name_;
  FdGuard folder_;
  std::string temp_;
  FILE* file_ = nullptr;
};

// An unbuffered stream that writes through to file at most limit bytes; a write
// past that fails and marks the stream over. A failed write returns 0, never a
// negative count: stdio miscounts what is left of an unbuffered write on one and
// runs past its buffer.
class BoundedOutput {
 public:
  BoundedOutput(FILE* file, uint64_t limit) : file_(file), left_(limit) {
    static const cookie_io_functions_t io = {nullptr, &BoundedOutput::Write, nullptr, nullptr};
    stream_ = ::fopencookie(this, "wb", io);
    if (stream_) std::setvbuf(stream_, nullptr, _IONBF, 0);
  }
  ~BoundedOutput() {
    if (stream_) std::fclose(stream_);
  }
  BoundedOutput(const BoundedOutput&) = delete;
  BoundedOutput& operator=(const BoundedOutput&) = delete;

  FILE* Stream() { return stream_; }
  bool Over() const { return over_; }

 private:
  static ssize_t Write(void* cookie, const char* data, size_t n) {
    auto* self = static_cast<BoundedOutput*>(cookie);
    if (n > self->left_) {
      self->over_ = true;
      errno = EFBIG;
      return 0;
    }
    if (std::fwrite(data, 1, n, self->file_) != n) return 0;
    self->left_ -= n;
    return static_cast<ssize_t>(n);
  }

  FILE* file_;
  uint64_t left_;
  bool over_ = false;
  FILE* stream_ = nullptr;
};

// The most the file of an entry listed with size bytes can hold. A listed size of
// 0xFFFFFFFF stands for 4 GiB or more: such a file is bounded by the bytes the
// account stores, as the login's quota record gave them.
uint64_t listed_file_bound(const TCommThread& t, uint32_t size) { return size == UINT32_MAX ? t.S.quota_used : size; }

// The most a body may inflate to for an entry: the file itself, or a delta that
// rebuilds it (its commands and literal data come to far less than an eighth more).
uint64_t whole_body_bound(const TCommThread& t, uint32_t size) { return listed_file_bound(t, size); }
uint64_t delta_body_bound(const TCommThread& t, uint32_t size) {
  const uint64_t file = listed_file_bound(t, size);
  const uint64_t room = file / 8 + 65536;
  return file > UINT64_MAX - room ? UINT64_MAX : file + room;
}

// The red line of a body refused for its size, counted for the job.
void refuse_body(TCommThread& t, RestoreRequest& r, uint32_t listed_size) {
  t.Log(LOG_CONTINUE, clRed, 1, "[Error, el servidor envió más datos de los que tiene el fichero (%llu bytes); se descarta]",
        static_cast<unsigned long long>(listed_file_bound(t, listed_size)));
  ++r.RefusedBodies;
}

void log_wait(TCommThread& t) { t.Log(LOG_CONTINUE, clGreen, 0, "[TIMER_RESTART] "); }

bool status_waiting(TCommThread& t, uint8_t* status) {
  return recv_status_waiting(&t, status, [&t] { log_wait(t); });
}

// "OK (written/received) [saving]" of the last compressed transfer.
void log_transfer(TCommThread& t) {
  const uint64_t written = t.UncompressedBytes;
  const uint64_t received = t.CompressedBytes;
  double saving = written == 0 ? 100.0 : 100.0 - static_cast<double>(received) * 100.0 / static_cast<double>(written);
  t.Log(LOG_CONTINUE, clGreen, 0, "OK (%s/", format_size("", written).c_str());
  t.Log(LOG_CONTINUE, clGreen, 0, "%s) ", format_size("", received).c_str());
  t.Log(LOG_CONTINUE, clPurple, 0, "[%.2f%%%%]", saving);
}

// A body of at most max_size bytes received into file (shown as name); one that
// grows past it is refused for the entry listed with listed_size bytes, one that
// cannot be written is counted as the entry's local failure. false when the body
// did not come whole (the connection is then lost or out of step).
bool receive_body(TCommThread& t, RestoreRequest& r, FILE* file, const std::string& name, uint64_t max_size,
                  uint32_t listed_size) {
  WireStatus s = recv_file_compressed_within(&t, file, name, max_size);
  if (s == WireStatus::TooLong) refuse_body(t, r, listed_size);
  if (local_file_failure(s)) ++r.LocalFailures;
  return s == WireStatus::Ok;
}

// The same, read off the wire and dropped, so that the connection stays in step.
bool discard_body(TCommThread& t, RestoreRequest& r, uint64_t max_size, uint32_t listed_size) {
  static const std::string sink_name = "/dev/null";
  FilePtr sink(std::fopen(sink_name.c_str(), "wbe"));
  if (!sink) FATAL_ERROR("ERROR: fopen(/dev/null,\"wb\") (%s).", errno_text());
  return receive_body(t, r, sink.get(), sink_name, max_size, listed_size);
}

// The final status of a restore: 1 true; 7 and anything else false after their
// line. *broken when it could not be read.
bool final_status(TCommThread& t, bool* broken) {
  uint8_t status = 0;
  *broken = !recv_status(&t, &status);
  if (*broken) return false;
  if (status == REPLY_OK) return true;
  if (status == REPLY_NO_COPY)
    t.Log(LOG_CONTINUE, clRed, 1, "Error, no se encontro esta versión en el servidor.\r\n");
  else
    t.Log(LOG_CONTINUE, clRed, 1, "Error interno del servidor.\r\n");
  return false;
}


// Receives a listing into the list file. false when the connection failed or the
// server sent a length no record can have (after the red line); a local failure
// leaves the rest of the listing read and dropped and returns true with *stored
// false. A record longer than its readers take is stored whole for them to skip.
bool recv_restore_list(TCommThread& t, bool* stored) {
  const std::string path = restore_list_path(t.G);
  *stored = true;
  FilePtr list(std::fopen(path.c_str(), "w+be"));
  if (!list) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error, no se pudo abrir el fichero '%s' (%s).", shown(path).c_str(), errno_text());
    *stored = false;
  }
  std::vector<uint8_t> long_record;
  for (;;) {
    uint32_t length = 0;
    if (!recv_u32(&t, &length)) return false;
    if (length == 4) break;
    if (length < 4 + RESTORE_RECORD_MIN || length - 4 > RESTORE_RECORD_WIRE_MAX) {
      t.Log(LOG_STAMPED, clRed, 1, "ERROR. El servidor envió una longitud no válida (%u).", length);
      t.Log(LOG_STAMPED, clRed, 1, "Error, recibiendo datos del servidor.");
      return false;
    }
    const size_t n = length - 4;
    uint8_t* record = t.Msg;
    if (n > RESTORE_RECORD_MAX) {
      long_record.resize(n);
      record = long_record.data();
    }
    if (!recv_field(&t, record, n)) return false;
    RestoreItem check;
    const bool whole = n > RESTORE_RECORD_MAX ? get_u32le(record + n - 4) == n : decode_restore_record(record, n, &check);
    if (!whole) {
      t.Log(LOG_STAMPED, clRed, 1, "Error, el servidor envió un registro no válido (%zu bytes); se descarta.", n);
      continue;
    }
    if (!list) continue;
    errno = 0;
    if (std::fwrite(record, 1, n, list.get()) != n || std::fflush(list.get()) != 0) {
      t.Log(LOG_CONTINUE, clRed, 1, "Error, al escribir en el fichero '%s' (%s).", shown(path).c_str(), errno_text());
      list.reset();
      *stored = false;
    }
  }
  if (list && std::fclose(list.release()) != 0) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error, al escribir en el fichero '%s' (%s).", shown(path).c_str(), errno_text());
    *stored = false;
  }
  return true;
}

void list_operation(TCommThread& t, const RestoreRequest& r, uint8_t command) {
  t.Log(LOG_STAMPED, clBlue, 0, "Obteniendo lista de ficheros a restaurar ... ");
  const std::string path = restore_list_path(t.G);
  // A listing that does not run must not leave an older one to be restored.
  ::unlink(path.c_str());
  if (r.DefId == 0 || r.BackupId == 0) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error, no se pudo leer la copia de seguridad seleccionada.");
    t.Result = RESULT_OK;
    return;
  }
  if (r.Prefix.size() + 1 + LIST_REQUEST_FIXED + FRAME_HEADER_SIZE > FRAME_MAX ||
      r.Prefix.find('\0') != std::string::npos) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error, la ruta '%s' es demasiado larga.", shown(r.Prefix).c_str());
    t.Result = RESULT_OK;
    return;
  }
  uint8_t payload[FRAME_MAX];
  put_u32le(payload, r.DefId);
  put_u64le(payload + 4, r.ChainId);
  put_u64le(payload + 12, r.BackupId);
  std::memcpy(payload + LIST_REQUEST_FIXED, r.Prefix.data(), r.Prefix.size());
  payload[LIST_REQUEST_FIXED + r.Prefix.size()] = 0;
  if (!send_frame(&t, command, payload, LIST_REQUEST_FIXED + r.Prefix.size() + 1)) return;
  uint8_t status = 0;
  if (!recv_status(&t, &status)) return;
  if (status != REPLY_OK) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error, fallo interno del servidor.\r\n");
    return;
  }
  bool stored = false;
  if (!recv_restore_list(t, &stored)) return;
  t.Result = RESULT_OK;
  if (stored) t.Log(LOG_CONTINUE, clGreen, 0, "OK");
}

// An entry that did not reach its destination, the connection still in step: a
// local error of the job, which another attempt would meet again.
void count_unwritten(TCommThread& t, RestoreRequest& r, const char* line, const std::string& dest) {
  t.Log(LOG_CONTINUE, clRed, 1, line, shown(dest).c_str(), errno_text());
  ++r.LocalFailures;
  t.Result = RESULT_OK;
}
constexpr char OPEN_FAILED[] = " [Error al abrir el fichero '%s' (%s)]";
constexpr char WRITE_FAILED[] = " [Error al escribir el fichero '%s' (%s)]";

// Whether the original a delta restore reads is still the file, with the size and
// times, that its signature was made from.
bool original_unchanged(const struct stat& before, int basis, const std::string& path) {
  auto same = [&before](const struct stat& s) {
    return s.st_dev == before.st_dev && s.st_ino == before.st_ino && s.st_size == before.st_size &&
           s.st_mtim.tv_sec == before.st_mtim.tv_sec && s.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
           s.st_ctim.tv_sec == before.st_ctim.tv_sec && s.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
  };
  struct stat held, named;
  return ::fstat(basis, &held) == 0 && same(held) && ::stat(path.c_str(), &named) == 0 && same(named);
}

}  // namespace

bool is_restore_temp_name(const std::string& name) {
  const size_t prefix = sizeof TEMP_PREFIX - 1, suffix = sizeof TEMP_SUFFIX - 1;
  if (name.size() != prefix + TEMP_RANDOM + suffix) return false;
  if (name.compare(0, prefix, TEMP_PREFIX) != 0 || name.compare(prefix + TEMP_RANDOM, suffix, TEMP_SUFFIX) != 0)
    return false;
  return std::all_of(name.begin() + prefix, name.begin() + prefix + TEMP_RANDOM,
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string restore_list_path(const Globals& G) { return program_path(G, G.cfg.FILES_LIST_FILE); }
std::string restore_signature_path(const Globals& G) { return program_path(G, G.cfg.SIG_FILE); }
std::string restore_delta_path(const Globals& G) { return program_path(G, G.cfg.DELTA_FILE); }

void get_restore_list(TCommThread& t, RestoreRequest& r) { list_operation(t, r, OP_GET_RESTORE_LIST); }
void get_restore_list_op55(TCommThread& t, RestoreRequest& r) { list_operation(t, r, OP_GET_RESTORE_LIST_NODE); }

bool apply_restored_attributes(int fd, uint32_t attributes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & ATTR_POSIX_PRESENT)
    mode = static_cast<mode_t>((attributes >> 16) & RESTORED_MODE_BITS);
  else if (attributes & ATTR_READONLY)
    mode &= static_cast<mode_t>(~0222);
  else
    return true;
  return ::fchmod(fd, mode) == 0;
}

FdGuard open_restore_folder(const std::string& root, const std::string& path, bool create) {
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (path.compare(0, base.size(), base) != 0 || (path.size() > base.size() && path[base.size()] != '/' && base != "/")) {
    errno = EXDEV;
    return FdGuard();
  }
  // The root is the user's choice, whatever links lead to it; below it nothing is.
  FdGuard top(::open(base.empty() ? "/" : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return top;
  const size_t last = path.rfind('/');
  const std::string below = last > base.size() ? path.substr(base.size(), last - base.size()) : std::string();
  return open_folder_below(top.get(), below, create);
}

bool make_restore_dirs(const std::string& root, const std::string& path) {
  return static_cast<bool>(open_restore_folder(root, path, true));
}

void restore_file_full(TCommThread& t, RestoreRequest& r) {
  if (!r.Item) return;
  const RestoreItem& item = *r.Item;
  const std::string dest = r.DestPath;
  t.Log(LOG_STAMPED, clBlue, 0, "        Recibiendo fichero ... ");
  uint8_t payload[8];
  put_u64le(payload, item.VersionId);
  if (!send_frame(&t, OP_RESTORE_FULL, payload, sizeof payload)) return;
  uint8_t status = 0;
  if (!status_waiting(t, &status)) return;
  if (status == REPLY_NO_COPY) {
    t.Log(LOG_CONTINUE, clRed, 0, "Error, no existe copia de este fichero en el servidor.\r\n");
    return;
  }
  if (status != REPLY_OK) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error interno del servidor.\r\n");
    return;
  }
  RestoreTarget target(t.G, r.DestRoot, dest);
  if (!target.ok()) {
    // Another attempt would meet the same folder: the body is dropped, the job goes on.
    const int err = errno;
    bool broken = false;
    if (!discard_body(t, r, whole_body_bound(t, item.Size), item.Size)) return;
    final_status(t, &broken);
    errno = err;
    if (!broken) count_unwritten(t, r, OPEN_FAILED, dest);
    return;
  }
  if (!receive_body(t, r, target.File(), dest, whole_body_bound(t, item.Size), item.Size)) return;
  bool broken = false;
  if (!final_status(t, &broken)) return;
  if (!target.Commit(item.Attributes)) {
    count_unwritten(t, r, WRITE_FAILED, dest);
    return;
  }
  t.Result = RESULT_OK;
  log_transfer(t);
}

DeltaEnd restore_file_delta(TCommThread& t, RestoreRequest& r) {
  if (!r.Item) return DeltaEnd::Failed;
  const RestoreItem& item = *r.Item;
  const std::string dest = r.DestPath;
  const std::string sig_path = restore_signature_path(t.G);
  struct stat before;
  if (::stat(item.Path.c_str(), &before) == 0 && static_cast<uint64_t>(before.st_size) > UINT32_MAX)
    return DeltaEnd::Failed;

  // The signature is made before the request, so that nothing local can fail
  // between the request and the server's answer.
  keepalive_switch(true, true);
  t.Log(LOG_STAMPED, clBlue, 0, "        Generando fichero de firmas ... ");
  FilePtr basis(open_regular_file(item.Path));
  if (!basis) {
    t.Log(LOG_CONTINUE, clRed, 1, "[Error al abrir el fichero '%s' (%s)]", shown(item.Path).c_str(), errno_text());
    keepalive_switch(false);
    return DeltaEnd::Failed;
  }
  // What the signature is made from: the file, its size and times as they stand now.
  if (::fstat(::fileno(basis.get()), &before) != 0) {
    t.Log(LOG_CONTINUE, clRed, 1, "[Error al abrir el fichero '%s' (%s)]", shown(item.Path).c_str(), errno_text());
    keepalive_switch(false);
    return DeltaEnd::Failed;
  }
  const uint64_t local_size = static_cast<uint64_t>(before.st_size);
  if (local_size > UINT32_MAX) {
    keepalive_switch(false);
    return DeltaEnd::Failed;
  }
  FilePtr sig(std::fopen(sig_path.c_str(), "w+be"));
  if (!sig) {
    t.Log(LOG_CONTINUE, clRed, 1, "[Error al abrir el fichero '%s' (%s)]", shown(sig_path).c_str(), errno_text());
    keepalive_switch(false);
    return DeltaEnd::Failed;
  }
  rs_result rr = rs_sig_file(basis.get(), sig.get(), SIGNATURE_BLOCK, SIGNATURE_STRONG_SUM, RS_MD4_SIG_MAGIC, nullptr);
  if (rr == RS_DONE && std::fflush(sig.get()) != 0) rr = RS_IO_ERROR;
  keepalive_switch(false);
  if (rr != RS_DONE) {
    t.Log(LOG_CONTINUE, clRed, 1, "[Error, '%s']", rs_strerror(rr));
    sig.reset();
    ::unlink(sig_path.c_str());
    return DeltaEnd::Failed;
  }
  t.Log(LOG_CONTINUE, clGreen, 0, "OK");

  uint8_t payload[12];
  put_u64le(payload, item.VersionId);
  put_u32le(payload + 8, static_cast<uint32_t>(local_size));
  if (!send_frame(&t, OP_RESTORE_DELTA, payload, sizeof payload)) return DeltaEnd::Broken;
  uint8_t status = 0;
  if (!status_waiting(t, &status)) return DeltaEnd::Broken;
  if (status == REPLY_NO_COPY) {
    t.Log(LOG_CONTINUE, clRed, 0, "Error, no existe copia de este fichero en el servidor.\r\n");
    return DeltaEnd::Failed;
  }
  if (status != REPLY_OK) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error interno del servidor.\r\n");
    return DeltaEnd::Failed;
  }

  uint8_t go = REPLY_OK;
  pc1_encrypt_field(*t.S.current_key_ctx, &go, 1);
  if (!send_step(&t, &go, 1)) return DeltaEnd::Broken;
  t.Log(LOG_STAMPED, clBlue, 0, "        Enviando fichero de firmas ... ");
  std::rewind(sig.get());
  int64_t sig_size = send_file_encrypted(&t, sig.get(), sig_path);
  sig.reset();
  ::unlink(sig_path.c_str());
  if (sig_size < 0) {
    if (local_file_failure(t.TransferStatus)) ++r.LocalFailures;
    return DeltaEnd::Broken;
  }
  t.Log(LOG_CONTINUE, clGreen, 0, "OK (%s)", format_size("", static_cast<uint64_t>(sig_size)).c_str());

  RestoreTarget target(t.G, r.DestRoot, dest);
  const int target_errno = errno;

  t.Log(LOG_STAMPED, clBlue, 0, "        Analizando respuesta ... ");
  uint8_t verdict = 0;
  if (!status_waiting(t, &verdict)) return DeltaEnd::Broken;
  bool broken = false;
  if (!target.ok()) {
    // Nothing to write into: the rest of the answer is read and dropped, and no
    // whole-file attempt follows.
    if (verdict != REPLY_IDENTICAL && !discard_body(t, r, delta_body_bound(t, item.Size), item.Size))
      return DeltaEnd::Broken;
    final_status(t, &broken);
    if (broken) return DeltaEnd::Broken;
    errno = target_errno;
    count_unwritten(t, r, OPEN_FAILED, dest);
    return DeltaEnd::Done;
  }

  bool local_ok = true;
  bool refused = false;
  bool same_file = false;
  if (verdict == REPLY_IDENTICAL) {
    t.Log(LOG_CONTINUE, clGreen, 0, "IDENTICO");
    same_file = target.Holds(before);
    if (!same_file) {
      t.Log(LOG_STAMPED, clBlue, 0, "        Copiando fichero ... ");
      keepalive_switch(true, true);
      std::rewind(basis.get());
      local_ok = copy_stream(basis.get(), target.File()) == 1;
      keepalive_switch(false);
      if (!local_ok) t.Log(LOG_CONTINUE, clMaroon, 1, "[Error copiando fichero local]");
    }
  } else {
    t.Log(LOG_CONTINUE, clMaroon, 0, "DIFIERE");
    t.Log(LOG_STAMPED, clBlue, 0, "        Recibiendo fichero de diferencias ... ");
    const std::string delta_path = restore_delta_path(t.G);
    FilePtr delta(std::fopen(delta_path.c_str(), "w+be"));
    if (!delta) {
      t.Log(LOG_CONTINUE, clRed, 1, "[Error al abrir el fichero '%s' (%s)]", shown(delta_path).c_str(), errno_text());
      if (!discard_body(t, r, delta_body_bound(t, item.Size), item.Size)) return DeltaEnd::Broken;
      local_ok = false;
    } else {
      if (!receive_body(t, r, delta.get(), delta_path, delta_body_bound(t, item.Size), item.Size)) {
        delta.reset();
        ::unlink(delta_path.c_str());
        return DeltaEnd::Broken;
      }
      log_transfer(t);
      t.Log(LOG_STAMPED, clBlue, 0, "        Regenerando fichero ... ");
      keepalive_switch(true, true);
      std::rewind(basis.get());
      std::rewind(delta.get());
      // The file a delta rebuilds is the listed version: it may not grow past it.
      BoundedOutput out(target.File(), whole_body_bound(t, item.Size));
      rs_result pr = out.Stream() ? rs_patch_file(basis.get(), delta.get(), out.Stream(), nullptr) : RS_IO_ERROR;
      keepalive_switch(false);
      delta.reset();
      ::unlink(delta_path.c_str());
      if (out.Over()) {
        refuse_body(t, r, item.Size);
        refused = true;
      } else if (pr != RS_DONE) {
        t.Log(LOG_CONTINUE, clRed, 1, "[Error, '%s']", rs_strerror(pr));
        local_ok = false;
      }
    }
  }
  bool confirmed = final_status(t, &broken);
  if (broken) return DeltaEnd::Broken;
  if (refused) {
    // Counted as an error of this entry: the whole file would come from the same server.
    t.Result = RESULT_OK;
    return DeltaEnd::Done;
  }
  if (!local_ok || !confirmed) return DeltaEnd::Failed;

  // What was copied or rebuilt is the stored version only if the original stood
  // still from its signature to now.
  if (!original_unchanged(before, ::fileno(basis.get()), item.Path)) {
    t.Log(LOG_CONTINUE, clMaroon, 0, "[El fichero local ha sido modificado]");
    return DeltaEnd::Failed;
  }
  basis.reset();
  if (same_file) {
    target.ApplyToDestination(item.Attributes);
  } else if (!target.Commit(item.Attributes)) {
    count_unwritten(t, r, WRITE_FAILED, dest);
    return DeltaEnd::Done;
  }
  t.Result = RESULT_OK;
  t.Log(LOG_CONTINUE, clGreen, 0, "OK");
  return DeltaEnd::Done;
}

void restore_file(TCommThread& t, RestoreRequest& r) {
  DeltaEnd end = restore_file_delta(t, r);
  if (t.Result == RESULT_OK || end == DeltaEnd::Broken || t.Terminated()) return;
  t.Log(LOG_STAMPED, clBlue, 0, "        Restauración completa ... ");
  restore_file_full(t, r);
}

}  // namespace brisko
