#include "protocol/backup_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/safe_file.h"
#include "codec/stamps.h"
#include "core/bdef.h"
#include "core/format.h"
#include "core/log.h"
#include "platform/spill_sink.h"
#include "protocol/body_pipeline.h"
#include "protocol/body_sender.h"
#include "protocol/comm_utils.h"
#include "protocol/session_state.h"

namespace brisko {

namespace {

std::string shown(const std::string& text) { return escape_percent(text); }

// The bodies of the task list being sent, made ahead on worker threads and put on
// the wire by a thread of their own.
thread_local BodySender* ready_bodies = nullptr;

struct ReadyBodies {
  explicit ReadyBodies(BodySender* s) { ready_bodies = s; }
  ~ReadyBodies() { ready_bodies = nullptr; }
};

// A fixed budget for the bodies made ahead; what runs further ahead waits in the
// program's tmp folder.
PipelineLimits body_limits(const Globals& G) {
  PipelineLimits limits;
  limits.spill_folder = program_path(G, "tmp");
  ::mkdir(limits.spill_folder.c_str(), 0700);
  return limits;
}

const char* read_error(int err) { return err > 0 ? errno_text_of(err) : "fichero incompleto"; }

// The resume point: the record, the counters and the last item handled. A file that
// cannot be made is reported and the run goes on; a write that fails ends the step.
bool write_resume_point(TCommThread& t, BackupSession& s, const std::string& path) {
  if (s.ResumeHeld) return true;
  // The traffic so far goes with the point, so a continued run counts it too.
  s.backup_stats.SentAtEnd = t.S.bytes_sent;
  s.backup_stats.ReceivedAtEnd = t.S.bytes_received;
  int err = 0;
  switch (s.PosWriter.Write(s.PosPath, s.current_backup, s.backup_stats, path, &err)) {
    case PosWrite::Ok:
      return true;
    case PosWrite::CreateFailed:
      t.Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).", shown(s.PosPath).c_str(),
            errno_text_of(err));
      return true;
    case PosWrite::WriteFailed:
      break;
  }
  t.Log(LOG_STAMPED, clRed, 1, "Error escribiendo en el fichero '%s' (%s).", shown(s.PosPath).c_str(),
        errno_text_of(err));
  return false;
}

// Op 10 appends the new full copy's record to the history.
bool append_history(TCommThread& t, BackupSession& s) {
  struct stat st;
  if (::stat(s.BackupsPath.c_str(), &st) != 0) {
    t.Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).", shown(s.BackupsPath).c_str(),
          errno_text());
    return false;
  }
  if (int err = append_record(s.BackupsPath, encode_backup_record(s.current_backup))) {
    t.Log(LOG_STAMPED, clRed, 1, "Error escribiendo en el fichero '%s' (%s).", shown(s.BackupsPath).c_str(),
          errno_text_of(err));
    return false;
  }
  return true;
}

// Writes the record over the last one, or after it; an append that fails is cut
// back so the history never ends in a torn record.
bool write_last_record(BackupSession& s, bool append, int* err) {
  FILE* f = s.backups_file.get();
  if (std::fseek(f, append ? 0 : -static_cast<long>(BACKUP_RECORD_SIZE), SEEK_END) != 0) {
    *err = errno;
    return false;
  }
  const long at = std::ftell(f);
  const std::string bytes = encode_backup_record(s.current_backup);
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0) return true;
  *err = errno ? errno : EIO;
  if (append && at >= 0) {
    std::clearerr(f);
    if (ftruncate(fileno(f), at) != 0) { /* the reader ignores a torn tail */ }
  }
  return false;
}

// The last 8 bytes of the history (the last record's EndStamp) become stamp, straight
// on the descriptor: every record write before it was flushed, and stdio would read
// the file's tail back just to seek. 0, or the errno.
int write_end_stamp(FILE* f, uint64_t stamp) {
  if (!f) return EBADF;
  const int fd = fileno(f);
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (st.st_size < 8) return EINVAL;
  uint8_t b[8];
  put_u64le(b, stamp);
  return pwrite_all(fd, b, sizeof b, static_cast<uint64_t>(st.st_size) - 8);
}

// An item that is not in the copy although it was to be: one of the run's errors.
void count_item_error(BackupSession& s, const std::string& path) {
  if (!path.empty() && path.back() == '/')
    s.backup_stats.DirErrors += 1;
  else
    s.backup_stats.FileErrors += 1;
}

// A body that did not go out whole ends the exchange: the server waits for the rest
// of it, and drops what came of it when the connection ends. When its own file
// failed, the item is one of the run's errors, counted once: the resume point moves
// past it and the run keeps it apart, so the next attempt goes on after it instead
// of failing on it again. The next run sends it again.
bool body_failed(TCommThread& t, BackupSession& s, const std::string& path) {
  if (!local_file_failure(t.TransferStatus)) return false;
  count_item_error(s, path);
  s.FailedFiles.insert(path);
  write_resume_point(t, s, path);
  return false;
}

// An item an earlier attempt of this copy stored, whose confirmation never came:
// copied, and a file of it under one of the kinds the summary adds up. Every file of
// a full copy goes whole; in an incremental one nothing of it goes in this run.
void count_held_item(BackupSession& s, const std::string& path) {
  BackupStats& st = s.backup_stats;
  if (path.back() == '/') {
    ++st.Dirs;
    return;
  }
  ++st.Files;
  ++(s.current_backup.Type == 1 ? st.New : st.Identical);
}

enum class Confirm { Yes, Held, Refused, Failed };

// The server's verdict on one stored item, waiting through its "still working"
// replies: stored (its stamp and quota follow), already held in this copy, or
// refused. Any other status means the reply is not where it should be in the
// stream: whatever follows it would be misread, so the exchange ends.
Confirm confirmation(TCommThread& t) {
  uint8_t status = 0;
  if (!recv_status_waiting(&t, &status, [&] { t.Log(LOG_CONTINUE, clGreen, 0, "[TIMER_RESTART] "); }))
    return Confirm::Failed;
  switch (status) {
    case REPLY_OK:
      t.Log(LOG_CONTINUE, clGreen, 0, "OK");
      return Confirm::Yes;
    case REPLY_IN_BACKUP:
      t.Log(LOG_CONTINUE, clMaroon, 0, "[Ya existe dentro de la copia en curso]");
      return Confirm::Held;
    case REPLY_SERVER_FAILED:
      t.Log(LOG_CONTINUE, clRed, 1, "ERROR: Fallo interno del servidor.");
      return Confirm::Refused;
    default:
      t.Log(LOG_CONTINUE, clRed, 1, "ERROR: Respuesta no válida del servidor (%u).", static_cast<unsigned>(status));
      return Confirm::Failed;
  }
}

// Waits for the confirmation; when it comes, the stamp and quota follow and the
// counters grow. A refused item is an error of the run and holds the resume point
// before it. false only when the exchange must end.
bool await_confirmation(TCommThread& t, BackupSession& s, const std::string& path,
                        std::initializer_list<uint32_t*> counters) {
  t.Log(LOG_STAMPED, clBlue, 0, "        Respuesta del servidor ... ");
  switch (confirmation(t)) {
    case Confirm::Failed:
      return false;
    case Confirm::Held:
      return true;
    case Confirm::Refused:
      count_item_error(s, path);
      s.ResumeHeld = true;
      return true;
    case Confirm::Yes:
      break;
  }
  if (!ReceiveFileAck(t, s)) return false;
  for (uint32_t* n : counters) *n += 1;
  return true;
}

void show_sizes(TCommThread& t) {
  const uint64_t plain = t.UncompressedBytes, packed = t.CompressedBytes;
  t.Log(LOG_CONTINUE, clGreen, 0, " OK (%s/", format_size("", plain).c_str());
  t.Log(LOG_CONTINUE, clGreen, 0, "%s) ", format_size("", packed).c_str());
  double saved = plain == 0 ? 100.0 : 100.0 - 100.0 * static_cast<double>(packed) / static_cast<double>(plain);
  t.Log(LOG_CONTINUE, clPurple, 0, "[%.2f%%%%]", saved);
}

// Opens the body the task list is about to announce; what cannot be opened becomes
// action 100 with its line kept for the item.
void open_body(const Globals& G, BlockItem& item, const std::string& path) {
  if (item.Task->Action == ACTION_FULL) {
    if (FILE* f = open_regular_file(path)) {
      item.Body.reset(f);
      return;
    }
    item.ErrorLine = format_text(LOG_TEXT_MAX, "ERROR: fopen(%s,\"rb\") (%s).", shown(path).c_str(), errno_text());
  } else if (item.Task->Action == ACTION_DELTA) {
    if (FILE* f = std::fopen(program_path(G, item.DltName).c_str(), "rbe")) {
      item.Body.reset(f);
      return;
    }
    item.ErrorLine = format_text(LOG_TEXT_MAX, "[Error abriendo el fihero '%s' (%s)]", item.DltName, errno_text());
  } else {
    return;
  }
  item.Unopened = item.Task->Action;
  item.Task->Action = ACTION_OPEN_ERROR;
}

bool handle_task(TCommThread& t, BackupSession& s, BlockItem& item, const std::string& path) {
  BackupStats& st = s.backup_stats;
  const std::string name = shown(path);
  switch (item.Task->Action) {
    case ACTION_ERROR:
      t.Log(LOG_STAMPED, clBlue, 1, "    Fichero: %s ", name.c_str());
      t.Log(LOG_CONTINUE, clRed, 1, "%s",
            item.ErrorLine.empty() ? "[Error procesando el archivo]" : item.ErrorLine.c_str());
      count_item_error(s, path);
      return true;
    case ACTION_EXISTS:
      t.Log(LOG_STAMPED, clBlue, 0, "    Fichero: %s ", name.c_str());
      t.Log(LOG_CONTINUE, clMaroon, 0, "[Ya existe dentro de la copia en curso]");
      if (s.CountExisting) count_held_item(s, path);
      return true;
    case ACTION_FULL:
      t.Log(LOG_STAMPED, clBlue, 0, "    Fichero: %s ", name.c_str());
      if (!UploadWholeFile(t, s, item, path)) return false;
      break;
    case ACTION_DELTA:
      t.Log(LOG_STAMPED, clBlue, 0, "    Fichero: %s ", name.c_str());
      t.Log(LOG_STAMPED, clBlue, 0, "        Comparación ... ");
      t.Log(LOG_CONTINUE, clMaroon, 0, "DIFIERE");
      if (!UploadDelta(t, s, item, path)) return false;
      break;
    case ACTION_IDENTICAL:
      t.Log(LOG_STAMPED, clBlue, 0, "    Fichero: %s ", name.c_str());
      t.Log(LOG_STAMPED, clBlue, 0, "        Comparación ... ");
      t.Log(LOG_CONTINUE, clGreen, 0, "IDENTICO");
      if (!await_confirmation(t, s, path, {&st.Files, &st.Identical})) return false;
      break;
    case ACTION_DIRECTORY:
      t.Log(LOG_STAMPED, clBlue, 0, "    Directorio: %s", name.c_str());
      if (!await_confirmation(t, s, path, {&st.Dirs})) return false;
      break;
    default:
      count_item_error(s, path);
      if (item.Unopened == ACTION_NONE) {
        t.Log(LOG_STAMPED, clBlue, 1, "    Fichero: %s ", name.c_str());
        t.Log(LOG_CONTINUE, clRed, 1, "[Código de acción de backup desconocido]");
        return true;
      }
      // A body that could not be opened: the item's lines as its upload would have
      // begun them, the reason, and the resume point moves on as after any upload.
      t.Log(LOG_STAMPED, clBlue, 1, "    Fichero: %s ", name.c_str());
      if (item.Unopened == ACTION_DELTA) {
        t.Log(LOG_STAMPED, clBlue, 0, "        Comparación ... ");
        t.Log(LOG_CONTINUE, clMaroon, 0, "DIFIERE");
        t.Log(LOG_STAMPED, clBlue, 0, "        Enviando diferencias ...       ");
      } else {
        t.Log(LOG_STAMPED, clBlue, 0, "        Copia completa del fichero ...       ");
      }
      t.Log(LOG_CONTINUE, clRed, 1, "%s", item.ErrorLine.c_str());
      break;
  }
  return write_resume_point(t, s, path);
}

}  // namespace

FILE* open_regular_file(const std::string& path) {
  // Look before opening: opening a device or FIFO can block or act on it.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  auto refuse = [fd](int err) -> FILE* {
    ::close(fd);
    errno = err;
    return nullptr;
  };
  // It may have been swapped since the look.
  if (fstat(fd, &st) != 0) return refuse(errno);
  if (!S_ISREG(st.st_mode)) return refuse(EINVAL);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) return refuse(errno);
  return f;
}

void StartBackup(TCommThread& t, BackupSession& s) {
  uint8_t p[12];
  put_u32le(p, s.current_def_id);
  put_u64le(p + 4, s.rotation_chain_id);
  if (!send_frame(&t, OP_START_BACKUP, p, sizeof p)) return;
  uint8_t status = 0;
  if (!recv_status(&t, &status)) return;
  if (status != REPLY_OK) {
    s.OpeningRefused = true;
    s.RefusedChain = 0;
    t.Log(LOG_CONTINUE, clRed, 1, "Error, el servidor no aceptó el inicio de copia de seguridad.\r\n");
    return;
  }
  uint64_t chain = 0;
  if (!recv_u64(&t, &chain)) return;
  // 0 names no copy: stored, every later run would ask for it in vain.
  if (chain == 0) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error, el servidor envió un identificador de copia no válido.\r\n");
    return;
  }
  // A new full copy: no backup id yet, and open until the run closes it.
  BackupRecord& rec = s.current_backup;
  rec.ChainId = chain;
  rec.BackupId = 0;
  rec.Interrupted = 1;
  rec.StartStamp = rec.EndStamp = now_stamp();
  if (!append_history(t, s)) return;
  if (!write_resume_point(t, s, "")) return;
  t.Result = RESULT_OK;
}

void StartIncrement(TCommThread& t, BackupSession& s) {
  const std::string path = shown(s.BackupsPath);
  s.backups_file.reset(std::fopen(s.BackupsPath.c_str(), "r+be"));
  if (!s.backups_file) {
    t.Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).", path.c_str(), errno_text());
    return;
  }
  unsigned char last[BACKUP_RECORD_SIZE];
  errno = 0;
  if (std::fseek(s.backups_file.get(), -static_cast<long>(BACKUP_RECORD_SIZE), SEEK_END) != 0 ||
      std::fread(last, 1, sizeof last, s.backups_file.get()) != sizeof last) {
    t.Log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).", path.c_str(), read_error(errno));
    return;
  }
  BackupRecord& rec = s.current_backup;
  rec = decode_backup_record(last);

  uint8_t p[12];
  put_u32le(p, s.current_def_id);
  put_u64le(p + 4, rec.ChainId);
  if (!send_frame(&t, OP_START_INCREMENT, p, sizeof p)) return;
  uint8_t status = 0;
  if (!recv_status(&t, &status)) return;
  if (status != REPLY_OK) {
    s.OpeningRefused = true;
    s.RefusedChain = rec.ChainId;
    t.Log(LOG_CONTINUE, clRed, 1, "ERROR: El servidor no aceptó el inicio de copia de seguridad.\r\n");
    return;
  }
  uint8_t ids[16];
  if (!recv_field(&t, ids, sizeof ids)) return;
  // Never stored in the history: the next run would build on them.
  if (get_u64le(ids) == 0) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error, el servidor envió un identificador de copia no válido.\r\n");
    return;
  }
  if (!is_time_stamp(get_u64le(ids + 8))) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error, el servidor envió una fecha de copia no válida.\r\n");
    return;
  }
  rec.BackupId = get_u64le(ids);
  rec.StartStamp = rec.EndStamp = get_u64le(ids + 8);
  rec.Interrupted = 1;
  if (s.Operation == JOB_FULL) rec.Type = 1;
  if (s.Operation == JOB_INCREMENTAL) rec.Type = 2;

  int err = 0;
  if (!write_last_record(s, s.Operation == JOB_INCREMENTAL, &err)) {
    t.Log(LOG_STAMPED, clRed, 1, "Error escribiendo en el fichero '%s' (%s).", path.c_str(), errno_text_of(err));
    return;
  }
  if (!write_resume_point(t, s, "")) return;
  t.Result = RESULT_OK;
}

void ContinueBackup(TCommThread& t, BackupSession& s) {
  t.Log(LOG_STAMPED, clBlue, 1, "Continuando con la copia de seguridad. Definición: '%s' ... ",
        shown(s.DefinitionText).c_str());
  uint8_t p[28];
  put_u32le(p, s.current_def_id);
  put_u64le(p + 4, s.current_backup.ChainId);
  put_u64le(p + 12, s.current_backup.BackupId);
  put_u64le(p + 20, s.rotation_chain_id);
  if (!send_frame(&t, OP_CONTINUE_BACKUP, p, sizeof p)) return;
  uint8_t status = 0;
  if (!recv_status(&t, &status)) return;
  if (status != REPLY_OK) {
    s.OpeningRefused = true;
    s.RefusedChain = s.current_backup.ChainId;
    t.Log(LOG_CONTINUE, clRed, 1, "ERROR: El servidor no aceptó la continuación de copia de seguridad.\r\n");
    return;
  }
  t.Result = RESULT_OK;
  t.Log(LOG_CONTINUE, clGreen, 0, "OK");
}

void SendBlock(TCommThread& t, BackupSession& s) {
  NameBlockState& b = s.Block;
  t.Log(LOG_STAMPED, clBlue, 0, "Enviando bloque de %d elementos ...", b.BlockCount);
  const size_t total = b.WriteHead();
  // Enciphered in the thread's buffer: the names stay plain for the analysis.
  if (!send_frame(&t, OP_SEND_NAMES, b.NameBlock + FRAME_HEADER_SIZE, total - FRAME_HEADER_SIZE)) return;
  t.Log(LOG_CONTINUE, clGreen, 0, " OK");
  t.Log(LOG_STAMPED, clBlue, 0, "Recibiendo bloque de respuestas ...");

  const std::vector<std::string> names = b.Names();
  bool blanks = false;
  for (int i = 0; i < b.BlockCount; ++i) {
    if (t.Terminated()) return;
    BlockItem& item = s.BlockItems[i];
    *item.Task = TaskEntry{};
    item.Body.reset();
    item.Unopened = ACTION_NONE;
    item.ErrorLine.clear();
    item.StoredSize = 0;
    item.Signature = {};
    item.SignatureInFile = false;
    if (!recv_status(&t, &item.Answer)) return;
    switch (item.Answer) {
      case REPLY_OK:
        if (!blanks) t.Log(LOG_CONTINUE, clBlue, 0, "       ");
        blanks = true;
        if (!ReceiveSignature(t, i, item)) return;
        break;
      case REPLY_NO_COPY:
        item.Task->Action = ACTION_FULL;
        break;
      case REPLY_DIRECTORY:
        // Only a folder's name ends in '/': a file taken for one would be stored as
        // a folder in its place.
        if (names[i].back() == '/') {
          item.Task->Action = ACTION_DIRECTORY;
        } else {
          item.Task->Action = ACTION_ERROR;
          item.ErrorLine = "[El servidor lo tomó por un directorio]";
        }
        break;
      case REPLY_IN_BACKUP:
        item.Task->Action = ACTION_EXISTS;
        break;
      default:
        t.Log(LOG_CONTINUE, clRed, 1, "ERROR: Fallo interno del servidor.");
        return;
    }
    s.Arrivals.In(static_cast<size_t>(i) + 1);
  }
  t.Log(LOG_CONTINUE, clGreen, 0, " OK");
  t.Result = RESULT_OK;
}

bool ReceiveSignature(TCommThread& t, int i, BlockItem& item) {
  if (!recv_u32(&t, &item.StoredSize)) return false;
  format_temp_names(i, item);
  SpillSink sink(program_path(t.G, item.SigName), ITEM_IN_MEMORY_MAX);
  FILE* f = sink.Open();
  if (!f) FATAL_ERROR("ERROR: fopencookie() (%s).", errno_text());
  int64_t got = recv_file_encrypted(&t, f, program_path(t.G, item.SigName));
  std::fclose(f);
  sink.Finish();
  item.Signature = std::move(sink.Bytes());
  item.SignatureInFile = sink.Spilled();
  if (got < 0) return false;
  // Told after the transfer, whose progress replaces the end of the line.
  if (sink.OpenError()) {
    t.Log(LOG_CONTINUE, clRed, 1, "[Error abriendo el fihero '%s' (%s)]", item.SigName,
          errno_text_of(sink.OpenError()));
    item.Task->Action = ACTION_OPEN_ERROR;
  } else if (sink.WriteError()) {
    t.Log(LOG_CONTINUE, clRed, 1, "[Error escribiendo en el fichero '%s' (%s)]", item.SigName,
          errno_text_of(sink.WriteError()));
    ::unlink(program_path(t.G, item.SigName).c_str());
    item.Task->Action = ACTION_OPEN_ERROR;
  }
  return true;
}

void SendTaskList(TCommThread& t, BackupSession& s) {
  const std::vector<std::string> names = s.Block.Names();
  const size_t n = names.size();
  // Every body the list announces must follow it: open them all first.
  for (size_t i = 0; i < n; ++i) open_body(t.G, s.BlockItems[i], names[i]);
  // They are compressed and enciphered ahead, several at once, and go out behind the
  // list without waiting for the confirmations, which are read item by item below.
  // The sender is joined, then the pipeline, before any body is closed. A list of
  // unchanged items and folders has no body and starts neither.
  std::unique_ptr<BodyPipeline> bodies;
  const bool any_body = std::any_of(s.BlockItems, s.BlockItems + n, [](const BlockItem& b) { return b.Body != nullptr; });
  if (const KeyContext* key = t.S.current_key_ctx; key && any_body) {
    bodies = std::make_unique<BodyPipeline>(*key, t.Buffers(), BodyPipeline::DefaultWorkers(), body_limits(t.G));
    for (size_t i = 0; i < n; ++i)
      if (s.BlockItems[i].Body) bodies->Add(s.BlockItems[i].Body.get());
    bodies->Start();
  }

  t.Log(LOG_STAMPED, clBlue, 0, "Enviando lista de tareas al servidor ...");
  uint8_t list[MAX_BLOCK_NAMES * TASK_ENTRY_SIZE];
  for (size_t i = 0; i < n; ++i) encode_task_entry(s.TaskList[i], list + i * TASK_ENTRY_SIZE);
  if (!send_frame(&t, OP_SEND_TASKS, list, n * TASK_ENTRY_SIZE)) return;
  t.Log(LOG_CONTINUE, clGreen, 0, " OK ");
  std::unique_ptr<BodySender> sender;
  if (bodies) sender = start_body_sender(&t, *bodies);
  ReadyBodies ready(sender.get());

  for (size_t i = 0; i < n; ++i) {
    if (t.Terminated()) return;
    if (!handle_task(t, s, s.BlockItems[i], names[i])) return;
    s.BlockItems[i].Body.reset();
  }
  t.Result = RESULT_OK;
}

bool UploadWholeFile(TCommThread& t, BackupSession& s, BlockItem& item, const std::string& path) {
  t.Log(LOG_STAMPED, clBlue, 0, "        Copia completa del fichero ...       ");
  if (!send_file_compressed(&t, item.Body.get(), path, ready_bodies)) return body_failed(t, s, path);
  item.Body.reset();
  show_sizes(t);
  s.backup_stats.NewBytes += t.UncompressedBytes;
  s.backup_stats.NewSentBytes += t.CompressedBytes;
  return await_confirmation(t, s, path, {&s.backup_stats.Files, &s.backup_stats.New});
}

bool UploadDelta(TCommThread& t, BackupSession& s, BlockItem& item, const std::string& path) {
  t.Log(LOG_STAMPED, clBlue, 0, "        Enviando diferencias ...       ");
  if (!send_file_compressed(&t, item.Body.get(), program_path(t.G, item.DltName), ready_bodies))
    return body_failed(t, s, path);
  show_sizes(t);
  s.backup_stats.DeltaBytes += t.UncompressedBytes;
  s.backup_stats.DeltaSentBytes += t.CompressedBytes;
  item.Body.reset();
  ::unlink(program_path(t.G, item.DltName).c_str());
  return await_confirmation(t, s, path, {&s.backup_stats.Files, &s.backup_stats.Different});
}

bool ReceiveFileAck(TCommThread& t, BackupSession& s) {
  uint64_t end = 0;
  if (!recv_u64(&t, &end)) return false;
  // Never stored in the history: the reply is not what it should be.
  if (!is_time_stamp(end)) {
    t.Log(LOG_CONTINUE, clRed, 1, "Error, el servidor envió una fecha de copia no válida.\r\n");
    return false;
  }
  s.current_backup.EndStamp = end;
  // The history's last record always carries the time of the last confirmed item.
  if (int err = write_end_stamp(s.backups_file.get(), end))
    t.Log(LOG_STAMPED, clRed, 1, "Error, escribiendo en el fichero '%s' (%s).", shown(s.BackupsPath).c_str(),
          errno_text_of(err));
  return t.ReceiveQuota();
}

}  // namespace brisko
