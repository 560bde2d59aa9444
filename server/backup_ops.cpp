#include "server/backup_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include "codec/stamps.h"
#include "platform/file_io.h"
#include "platform/worker_pool.h"
#include "server/body_receiver.h"
#include "server/content_files.h"
#include "server/gathered_reply.h"
#include "server/session.h"
#include "server/store_pipeline.h"

namespace brisko::server {

namespace {

// The status of a request or an item the server refuses; the client shows it as
// an internal error of the server and, for an item, goes on with the next one.
constexpr uint8_t REPLY_REFUSED = REPLY_SERVER_ERROR;
// A delta may be a little longer than the file it makes.
constexpr uint64_t DELTA_SLACK = 1024 * 1024;

}  // namespace

BackupOps::BackupOps(Session& session) : s_(session) {}

BackupOps::~BackupOps() = default;

bool BackupOps::Serve(uint8_t command, const uint8_t* payload, size_t len, bool* handled) {
  *handled = true;
  switch (command) {
    case CMD_START_BACKUP: return StartBackup(payload, len);
    case CMD_START_INCREMENT: return StartIncrement(payload, len);
    case CMD_CONTINUE_BACKUP: return ContinueBackup(payload, len);
    case CMD_SEND_NAMES: return NameBlock(payload, len);
    case CMD_SEND_TASKS: return TaskList(payload, len);
    default: *handled = false; return true;
  }
}

bool BackupOps::Refuse(const std::string& why) {
  s_.Note(why);
  return s_.Channel().SendStatus(REPLY_REFUSED);
}

// The client reads any status but 1 as "not yours" and builds no more on that copy:
// a failure of the server's own is never told so. Without an answer the client
// takes the exchange as failed and tries again later.
bool BackupOps::Unanswered(const std::string& what) {
  s_.Fault(what + " not opened: " + s_.Index().Error() + "; connection closed without an answer");
  return false;
}

std::function<bool()> BackupOps::ClientWaits() {
  return [this] { return !s_.Channel().Connection().PeerGone(); };
}

bool BackupOps::Garbage(const std::string& what) {
  s_.NoteLimited(what + "; connection closed");
  return false;
}

// ---------------------------------------------------------------------------------
// Opening a backup.

bool BackupOps::StartBackup(const uint8_t* p, size_t len) {
  if (len != 12) return Garbage("start of a full copy of " + std::to_string(len) + " bytes");
  uint32_t def = get_u32le(p);
  uint64_t rotation = get_u64le(p + 4);
  const Account& a = s_.User();
  bool failed = false;
  uint64_t chain = s_.Index().NewChain(a.group, a.number, def, rotation, &failed, ClientWaits());
  backup_ = 0;
  block_open_ = false;
  if (failed) return Unanswered("full copy");
  if (chain == 0) return Refuse("full copy refused: " + s_.Index().Error());
  def_ = def;
  chain_ = chain;
  s_.Note("full copy " + std::to_string(chain) + " of definition " + std::to_string(def) + " opened");
  return s_.Channel().SendStatus(REPLY_OK) && s_.Channel().SendU64(chain);
}

bool BackupOps::StartIncrement(const uint8_t* p, size_t len) {
  if (len != 12) return Garbage("start of a backup of " + std::to_string(len) + " bytes");
  uint32_t def = get_u32le(p);
  uint64_t chain = get_u64le(p + 4);
  const Account& a = s_.User();
  uint64_t stamp = now_stamp();
  bool failed = false;
  uint64_t backup = s_.Index().NewBackup(a.group, a.number, def, chain, stamp, &failed, ClientWaits());
  backup_ = 0;
  block_open_ = false;
  if (failed) return Unanswered("backup");
  if (backup == 0) return Refuse("backup refused: " + s_.Index().Error());
  def_ = def;
  chain_ = chain;
  backup_ = backup;
  s_.Note("backup " + std::to_string(chain) + "/" + std::to_string(backup) + " opened");
  uint8_t reply[16];  // BackupId and StartStamp, one field
  put_u64le(reply, backup);
  put_u64le(reply + 8, stamp);
  return s_.Channel().SendStatus(REPLY_OK) && s_.Channel().SendField(reply, sizeof reply);
}

bool BackupOps::ContinueBackup(const uint8_t* p, size_t len) {
  if (len != 28) return Garbage("continuation of " + std::to_string(len) + " bytes");
  uint32_t def = get_u32le(p);
  uint64_t chain = get_u64le(p + 4);
  uint64_t backup = get_u64le(p + 12);
  uint64_t rotation = get_u64le(p + 20);
  const Account& a = s_.User();
  backup_ = 0;
  block_open_ = false;
  bool failed = false;
  bool own = s_.Index().BackupIsOwn(a.group, a.number, def, chain, backup, rotation, &failed);
  if (failed) return Unanswered("continuation");
  if (!own) return Refuse("continuation refused: " + s_.Index().Error());
  def_ = def;
  chain_ = chain;
  backup_ = backup;
  s_.Note("backup " + std::to_string(chain) + "/" + std::to_string(backup) + " continued");
  return s_.Channel().SendStatus(REPLY_OK);
}

// ---------------------------------------------------------------------------------
// A block of names.

bool BackupOps::NameBlock(const uint8_t* p, size_t len) {
  block_open_ = false;
  block_.clear();
  if (backup_ == 0) return Garbage("a block of names with no backup open");
  if (len < 4) return Garbage("a block of names without its count");
  uint32_t n = get_u32le(p);
  if (n == 0 || n > BLOCK_MAX_NAMES) return Garbage("a block of " + std::to_string(n) + " names");
  size_t at = 4;
  for (uint32_t i = 0; i < n; ++i) {
    const void* nul = std::memchr(p + at, 0, len - at);
    if (!nul) return Garbage("a block whose names are cut short");
    size_t name_len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (p + at));
    if (name_len == 0 || name_len > NAME_MAX_BYTES) return Garbage("a name of " + std::to_string(name_len) + " bytes");
    Pending item;
    item.path.assign(reinterpret_cast<const char*>(p + at), name_len);
    item.is_dir = item.path.back() == '/';
    block_.push_back(std::move(item));
    at += name_len + 1;
  }
  if (at != len) return Garbage("a block of names with bytes after its last name");
  Store::SharedRead together(s_.Index());
  for (Pending& item : block_) {
    // A name's answer leaves in one write, as soon as it is known.
    GatheredReply reply(s_.Channel());
    if (!AnswerName(item, reply) || !reply.Flush()) return false;
  }
  block_open_ = true;
  return true;
}

bool BackupOps::AnswerName(Pending& item, GatheredReply& reply) {
  std::optional<bool> held = s_.Index().InBackup(backup_, item.path);
  if (!held) {
    s_.Note("block of names: " + s_.Index().Error());
    reply.SendStatus(REPLY_REFUSED);
    return false;  // the client ends its exchange at this status
  }
  if (*held) item.answer = REPLY_IN_BACKUP;
  else if (item.is_dir) item.answer = REPLY_DIRECTORY;
  else item.answer = REPLY_NO_COPY;
  if (item.answer != REPLY_NO_COPY) return reply.SendStatus(item.answer);

  bool failed = false;
  std::string in_index;  // the signature, when its index row holds it
  std::optional<Store::Version> base = s_.Index().LatestBefore(chain_, backup_, item.path, &failed, &in_index);
  if (failed) {
    s_.Note("block of names: " + s_.Index().Error());
    reply.SendStatus(REPLY_REFUSED);
    return false;
  }
  if (!base) return reply.SendStatus(REPLY_NO_COPY);
  FdGuard sig(in_index.empty() ? ::open(s_.Files().Signature(base->content).c_str(), O_RDONLY | O_CLOEXEC) : -1);
  if (!sig && in_index.empty()) {
    // Without its signature the stored version cannot be a base: the file comes whole.
    s_.Note("no signature of content " + std::to_string(base->content) + ": " + std::strerror(errno));
    return reply.SendStatus(REPLY_NO_COPY);
  }
  item.answer = REPLY_OK;
  item.base = *base;
  // A size of 4 GiB or more does not fit: the client sends such a file whole.
  uint32_t size = base->size > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                     : static_cast<uint32_t>(base->size);
  if (!reply.SendStatus(REPLY_OK) || !reply.SendU32(size)) return false;
  TransferResult r = in_index.empty() ? reply.SendFileEncrypted(sig.get())
                                      : reply.SendBytesEncrypted(reinterpret_cast<const uint8_t*>(in_index.data()),
                                                                 in_index.size());
  if (r.ok()) return true;
  s_.Note(std::string("signature not sent: ") + wire_status_name(r.status) + " " + s_.Channel().Failure());
  return false;
}

// ---------------------------------------------------------------------------------
// The task list.

bool BackupOps::TaskList(const uint8_t* p, size_t len) {
  if (!block_open_) return Garbage("a task list with no block of names before it");
  block_open_ = false;
  if (len != block_.size() * TASK_ENTRY_SIZE)
    return Garbage("a task list of " + std::to_string(len) + " bytes for " + std::to_string(block_.size()) +
                   " names");
  const Account& a = s_.User();
  SessionChannel& ch = s_.Channel();
  std::optional<StorePipeline> pipe;
  try {
    if (!pool_) pool_ = std::make_unique<WorkerPool>(STORE_WORKERS);
    if (!receiver_) receiver_ = std::make_unique<BodyReceiver>(DECIPHER_HELPERS, SERVER_SOCKET_BLOCK);
    pipe.emplace(StorePipeline::Context{s_, ch.Connection(), *ch.Key(), s_.Options().idle_timeout_ms,
                                        s_.Options().wait_interval_ms, CommitIndex(), s_.Files(), *pool_, a.group,
                                        a.number, chain_});
  } catch (const std::system_error&) {
    s_.Note("no thread to store the task list with; connection closed");
    return false;
  }
  return TaskItems(*pipe, p);
}

bool BackupOps::TaskItems(StorePipeline& pipe, const uint8_t* p) {
  for (size_t i = 0; i < block_.size(); ++i) {
    const uint8_t* e = p + i * TASK_ENTRY_SIZE;
    if (!Task(pipe, block_[i], e[0], get_u32le(e + 4), get_u32le(e + 8))) {
      pipe.Abort();
      return false;
    }
  }
  // The next request is read once every item of this one is answered.
  return pipe.Finish();
}

bool BackupOps::Task(StorePipeline& pipe, const Pending& item, uint8_t action, uint32_t attributes, uint32_t mtime) {
  Store::Version v;
  v.backup = backup_;
  v.path = item.path;
  v.is_dir = item.is_dir;
  v.attributes = attributes;
  v.mtime = mtime;
  if (action < ACTION_FULL || action > ACTION_DIRECTORY) return true;  // 2, 9, 100 and any other code: no reply
  if (!pipe.WaitForRoom()) return false;
  switch (action) {
    case ACTION_FULL: {
      // Whole after answer 7, or after answer 1 when the client skips the delta.
      bool fits = !item.is_dir && (item.answer == REPLY_NO_COPY || item.answer == REPLY_OK);
      if (!fits) {
        // A body that is not kept is still read to its end, so the next status and
        // request stay in step.
        if (!ReceiveBody(nullptr)) return false;
        pipe.AddRefused("whole file for " + item.path + " after answer " + std::to_string(item.answer));
        return true;
      }
      pipe.AddWhole(v, QuotaLeft());
      if (!ReceiveBody(&pipe.Body())) return false;
      pipe.EndBody();
      return true;
    }
    case ACTION_DELTA: {
      bool fits = item.answer == REPLY_OK;
      if (!fits) {
        if (!ReceiveBody(nullptr)) return false;
        pipe.AddRefused("delta for " + item.path + " after answer " + std::to_string(item.answer));
        return true;
      }
      // The base may turn into a small delta and free its bytes: the commit
      // counts exactly what the version adds.
      uint64_t left = QuotaLeft();
      pipe.AddDelta(v, left + DELTA_SLACK, left + item.base.size, item.base.content);
      if (!ReceiveBody(&pipe.Body())) return false;
      pipe.EndBody();
      return true;
    }
    case ACTION_IDENTICAL:
      if (item.answer != REPLY_OK) {
        pipe.AddRefused("identical " + item.path + " after answer " + std::to_string(item.answer));
        return true;
      }
      v.content = item.base.content;
      v.size = item.base.size;
      pipe.AddReady(v);
      return true;
    default:  // ACTION_DIRECTORY
      if (item.answer != REPLY_DIRECTORY) {
        pipe.AddRefused("folder " + item.path + " after answer " + std::to_string(item.answer));
        return true;
      }
      pipe.AddReady(v);
      return true;
  }
}

bool BackupOps::ReceiveBody(InflateSink* sink) {
  SessionChannel& ch = s_.Channel();
  TransferResult r;
  {
    IncomingBody pace(ch, s_.Options());
    r = receiver_->Receive(ch, *ch.Key(), sink);
  }
  if (r.ok()) return true;
  s_.Note(std::string("upload broken off: ") + wire_status_name(r.status) + " " + ch.Failure());
  return false;
}

uint64_t BackupOps::QuotaLeft() {
  const Account& a = s_.User();
  std::optional<Account> now = s_.Index().FindAccount(a.group, a.number);
  if (!now || now->quota_used >= now->quota_total) return 0;
  return now->quota_total - now->quota_used;
}

Store& BackupOps::CommitIndex() {
  if (!commit_index_ && !commit_index_failed_) {
    commit_index_ = std::make_unique<Store>();
    if (!commit_index_->Open(s_.Options().data_dir, false)) {
      s_.Note("second index handle: " + commit_index_->Error());
      commit_index_.reset();
      commit_index_failed_ = true;
    } else {
      commit_index_->SetBusyTimeout(s_.Options().index_busy_timeout_ms);
    }
  }
  return commit_index_ ? *commit_index_ : s_.Index();
}

}  // namespace brisko::server
