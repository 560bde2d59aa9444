#include "server/config_snapshots.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/cfg_wire.h"
#include "codec/wire.h"
#include "server/content_files.h"
#include "server/fs_util.h"
#include "server/server.h"
#include "server/session.h"

namespace brisko::server {

namespace {

constexpr uint32_t CONFIG_SOCKET_BLOCK = 8192;
constexpr uint32_t CONFIG_ZLIB_BUFFER = 64 * 1024;
// The two folders of a snapshot and the wire prefix of each, longest first.
struct Folder {
  const char* wire_prefix;
  const char* dir;
};
constexpr Folder kFolders[] = {{"etc\\bdef\\", "bdef"}, {"etc\\", "etc"}};

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// One lock per account: a snapshot's folders change under it only. The pending
// snapshot belongs to the session that began it or last added to it; only that
// session settles it, so a session still on its way out never settles (or pulls
// away) the snapshot a newer session of the account has begun.
struct AccountState {
  std::mutex lock;
  const Session* owner = nullptr;  // under lock
  uint64_t begun = 0;              // under lock: snapshots begun so far
};

AccountState& account_state(const std::string& key) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<AccountState>> states;
  std::lock_guard<std::mutex> lock(guard);
  auto& m = states[key];
  if (!m) m = std::make_unique<AccountState>();
  return *m;
}

bool remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return !ec;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Swaps two folders in one step, so the configuration is at every moment one
// whole snapshot or the other.
bool exchange(const std::string& a, const std::string& b) {
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

class AccountConfig {
 public:
  explicit AccountConfig(Session& s)
      : session_(s),
        key_(std::to_string(s.User().group) + "-" + std::to_string(s.User().number)),
        root_(config_account_dir(s.Options().data_dir, s.User().group, s.User().number)),
        state_(account_state(key_)) {}

  std::mutex& Lock() { return state_.lock; }
  // Under Lock(): the pending snapshot becomes this session's, or is it still.
  void Own() { state_.owner = &session_; }
  bool Owns() const { return state_.owner == &session_; }
  // Under Lock(): which pending snapshot is there now.
  uint64_t Begun() const { return state_.begun; }
  std::string Pending() const { return root_ + "/pending"; }
  std::string Current() const { return root_ + "/current"; }
  std::string MissingMark() const { return Pending() + "/missing"; }

  // Under Lock(): a new pending snapshot, this session's.
  bool OpenPending() {
    if (!make_dirs(root_, 0700) || !remove_tree(Pending())) return false;
    ++state_.begun;
    for (const Folder& f : kFolders)
      if (!make_dirs(Pending() + "/" + f.dir, 0700)) return false;
    Own();
    return true;
  }
  // Under Lock(): the account's kept files counted into its quota as they are now,
  // and `adding` bytes more when they fit; *room is what the quota has left after.
  Store::Stored Count(uint64_t adding = 0, uint64_t* room = nullptr) {
    const Account& a = session_.User();
    std::lock_guard<std::mutex> lock(kept_files_lock(a.group, a.number));
    return count_kept_files(session_.Index(), session_.Options().data_dir, a.group, a.number, adding, room);
  }
  // Under Lock(): a pending snapshot that can never be whole goes, and its bytes
  // leave the quota.
  void DropPending() {
    remove_tree(Pending());
    Count();
  }
  // Under Lock(): the file of the pending snapshot whose stream this server could
  // not keep, empty when none. A snapshot missing a file never becomes the
  // configuration: only that file's own retry may still complete it.
  std::string Missing() const {
    std::string rel;
    FilePtr f(std::fopen(MissingMark().c_str(), "rbe"));
    if (!f) return rel;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    rel.assign(buf, n);
    return rel.empty() ? std::string("?") : rel;
  }
  // Under Lock(): marks the pending snapshot as missing rel; a snapshot that cannot
  // be marked can never be whole and goes.
  void MarkMissing(const std::string& rel) {
    if (!is_dir(Pending())) return;
    if (!write_file_replacing(MissingMark(), rel)) DropPending();
  }
  void ClearMissing() { ::unlink(MissingMark().c_str()); }
  // Under Lock(): the pending snapshot, when there is one, becomes the current.
  bool Commit() {
    if (!is_dir(Pending())) return true;
    if (!is_dir(Current())) return ::rename(Pending().c_str(), Current().c_str()) == 0 && sync_dir(root_);
    if (!exchange(Pending(), Current())) return false;
    sync_dir(root_);
    remove_tree(Pending());  // now the old configuration
    return true;
  }

 private:
  Session& session_;
  std::string key_;
  std::string root_;
  AccountState& state_;
};

size_t count_files(const std::string& snapshot) {
  size_t n = 0;
  for (const Folder& f : kFolders) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(snapshot + "/" + f.dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++n;
  }
  return n;
}

WireBuffers make_buffers(std::vector<uint8_t>& msg, std::vector<uint8_t>& cipher, std::vector<uint8_t>& zin,
                         std::vector<uint8_t>& zout) {
  msg.resize(WIRE_BUFFER_SIZE);
  cipher.resize(WIRE_BUFFER_SIZE);
  zin.resize(CONFIG_ZLIB_BUFFER);
  zout.resize(CONFIG_ZLIB_BUFFER + 4);
  WireBuffers buf;
  buf.msg = msg.data();
  buf.cipher = cipher.data();
  buf.zin = zin.data();
  buf.zout = zout.data();
  buf.zlib_buffer_size = CONFIG_ZLIB_BUFFER;
  buf.max_socket_block = CONFIG_SOCKET_BLOCK;
  return buf;
}

bool begin_backup(Session& s, const uint8_t*, size_t len) {
  if (len != 4) {
    s.NoteLimited("configuration backup of " + std::to_string(len) + " bytes; connection closed");
    return false;
  }
  AccountConfig cfg(s);
  bool ok;
  {
    std::lock_guard<std::mutex> lock(cfg.Lock());
    ok = cfg.OpenPending();
    cfg.Count();  // a pending copy dropped leaves the quota
  }
  if (!ok) {
    s.Fault("configuration: no pending snapshot could be made");
    return s.Channel().SendStatus(REPLY_SERVER_ERROR);
  }
  s.Note("configuration backup begun");
  return s.Channel().SendStatus(REPLY_OK);
}

// Under cfg.Lock(), for a file over the account's quota, read off the wire: the
// pending snapshot it belonged to can never be whole, so it goes (when it is still
// that one), leaving the configuration as it was. The connection stays; a later
// file of the copy is refused.
bool drop_over_quota(Session& s, AccountConfig& cfg, uint64_t snapshot, const std::string& rel) {
  if (cfg.Begun() == snapshot && is_dir(cfg.Pending())) cfg.DropPending();
  s.Note("configuration file " + rel + " refused: over the account's quota; the copy is dropped");
  return true;
}

// A file of the pending snapshot `snapshot` was not kept: the snapshot, when it is
// still that one, waits for the file's own retry and takes no other.
void mark_missing(AccountConfig& cfg, uint64_t snapshot, const std::string& rel) {
  std::lock_guard<std::mutex> lock(cfg.Lock());
  if (cfg.Begun() == snapshot) cfg.MarkMissing(rel);
}

// One file: the status, then its stream into a temporary file, which enters the
// pending snapshot only when the stream has ended whole.
bool receive_file(Session& s, const uint8_t* p, size_t len) {
  // The name and its NUL, the NUL the last byte and the only one.
  if (len < 2 || p[len - 1] != 0 || std::memchr(p, 0, len - 1)) {
    s.NoteLimited("configuration file request without a name; connection closed");
    return false;
  }
  const std::string name(reinterpret_cast<const char*>(p), len - 1);
  SessionChannel& ch = s.Channel();
  std::optional<std::string> rel = config_snapshot_path(name);
  if (!rel) {
    s.NoteLimited("configuration file name refused");
    return ch.SendStatus(REPLY_SERVER_ERROR);
  }
  AccountConfig cfg(s);
  uint64_t snapshot = 0;
  uint64_t room = 0;
  {
    std::lock_guard<std::mutex> lock(cfg.Lock());
    snapshot = cfg.Begun();
    if (!is_dir(cfg.Pending())) {
      s.Note("configuration file without a pending snapshot");
      return ch.SendStatus(REPLY_SERVER_ERROR);
    }
    const std::string missing = cfg.Missing();
    if (!missing.empty() && missing != *rel) {
      s.Note("configuration file " + *rel + " refused: " + missing + " was not kept; the copy is dropped");
      cfg.DropPending();
      return ch.SendStatus(REPLY_SERVER_ERROR);
    }
    if (count_files(cfg.Pending()) >= CONFIG_MAX_FILES) {
      s.Note("configuration snapshot full");
      return ch.SendStatus(REPLY_SERVER_ERROR);
    }
    Store::Stored counted = cfg.Count(0, &room);
    if (counted == Store::Stored::Failed) {
      s.Fault("configuration file refused: index: " + s.Index().Error());
      return ch.SendStatus(REPLY_SERVER_ERROR);
    }
    if (room == 0) {
      s.Note("configuration file refused: the account's quota is full");
      cfg.DropPending();
      return ch.SendStatus(REPLY_SERVER_ERROR);
    }
  }
  TempFile body(s.Files().TempDir());
  if (!ch.SendStatus(REPLY_OK)) return false;
  std::vector<uint8_t> msg, cipher, zin, zout;
  WireBuffers buf = make_buffers(msg, cipher, zin, zout);
  // The stream is read to its end whatever happens here, so the connection stays
  // in step when the file cannot be kept.
  const bool quota_bound = room < CONFIG_MAX_FILE_BYTES;
  CappedSink sink(body.ok() ? body.File() : nullptr, quota_bound ? room : CONFIG_MAX_FILE_BYTES, true);
  TransferResult r;
  {
    IncomingBody pace(ch, s.Options());
    r = wire_recv_compressed(ch, *ch.Key(), sink.File(), buf);
  }
  if (!r.ok()) {
    s.Note(std::string("configuration file broken off: ") + wire_status_name(r.status) + " " + ch.Failure());
    mark_missing(cfg, snapshot, *rel);
    return false;
  }
  const bool finished = body.ok() && sink.Finish();
  if (finished && sink.Over() && quota_bound) {
    std::lock_guard<std::mutex> lock(cfg.Lock());
    return drop_over_quota(s, cfg, snapshot, *rel);
  }
  if (!finished || sink.Over() || !body.Sync()) {
    // The pending snapshot misses this file: it must never become the configuration.
    s.Note("configuration file " + *rel + " not kept; connection closed");
    mark_missing(cfg, snapshot, *rel);
    return false;
  }
  bool kept = false;
  {
    std::lock_guard<std::mutex> lock(cfg.Lock());
    // A snapshot begun by another session meanwhile is not the one this file is for.
    if (cfg.Begun() == snapshot && is_dir(cfg.Pending())) {
      long size = std::ftell(body.File());
      Store::Stored counted = cfg.Count(size > 0 ? static_cast<uint64_t>(size) : 0);
      if (counted == Store::Stored::OverQuota) return drop_over_quota(s, cfg, snapshot, *rel);
      kept = counted == Store::Stored::Ok && body.MoveTo(cfg.Pending() + "/" + *rel);
      if (!kept) cfg.Count();
      if (kept && cfg.Missing() == *rel) cfg.ClearMissing();
      if (!kept) cfg.MarkMissing(*rel);
    }
    // A retry in a later session adds to the pending snapshot and takes it over.
    if (kept) cfg.Own();
  }
  if (!kept) {
    s.Note("configuration file " + *rel + " not kept; connection closed");
    return false;
  }
  s.Defer(CMD_CFG_BACKUP_FILE, [&s] {
    AccountConfig cfg(s);
    std::lock_guard<std::mutex> lock(cfg.Lock());
    if (!cfg.Owns()) {
      s.Note("configuration left to the later copy that began since");
      return;
    }
    if (!is_dir(cfg.Pending())) return;  // dropped, over the quota
    const std::string missing = cfg.Missing();
    if (!missing.empty()) {
      s.Note("configuration not stored: " + missing + " was not kept");
      return;
    }
    bool committed = cfg.Commit();
    cfg.Count();  // the configuration it replaced leaves the quota
    if (committed)
      s.Note("configuration stored");
    else
      s.Fault("configuration could not be stored");
  });
  return true;
}

struct OpenedFile {
  std::string wire_name;
  FilePtr file;
};

// Sends one CfgFileRecord: Length, the name and its NUL (one PC1 call), the body.
bool send_file(SessionChannel& ch, OpenedFile& f, const WireBuffers& buf) {
  std::vector<uint8_t> name(f.wire_name.begin(), f.wire_name.end());
  name.push_back(0);
  if (!ch.SendU32(static_cast<uint32_t>(4 + name.size()))) return false;
  pc1_encrypt_field(*ch.Key(), name.data(), name.size());
  if (!ch.SendRaw(name.data(), name.size())) return false;
  return wire_send_compressed(ch, *ch.Key(), f.file.get(), buf).ok();
}

bool restore(Session& s, const uint8_t*, size_t len) {
  if (len != 0) {
    s.NoteLimited("configuration restore with a payload; connection closed");
    return false;
  }
  AccountConfig cfg(s);
  std::vector<OpenedFile> files;
  bool stored;
  {
    // Opened under the lock: a commit meanwhile cannot mix two snapshots.
    std::lock_guard<std::mutex> lock(cfg.Lock());
    stored = is_dir(cfg.Current());
    for (const Folder& f : kFolders) {
      if (!stored) break;
      std::error_code ec;
      for (auto it = std::filesystem::directory_iterator(cfg.Current() + "/" + f.dir, ec);
           !ec && it != std::filesystem::directory_iterator() && files.size() < CONFIG_MAX_FILES; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (!config_snapshot_path(f.wire_prefix + entry)) continue;
        FilePtr file(std::fopen(it->path().c_str(), "rbe"));
        if (file) files.push_back({f.wire_prefix + entry, std::move(file)});
      }
    }
  }
  SessionChannel& ch = s.Channel();
  if (!stored) return ch.SendStatus(REPLY_NO_COPY);
  if (!ch.SendStatus(REPLY_OK)) return false;
  std::vector<uint8_t> msg, cipher, zin, zout;
  WireBuffers buf = make_buffers(msg, cipher, zin, zout);
  for (OpenedFile& f : files) {
    if (send_file(ch, f, buf)) continue;
    s.Note("configuration restore broken off at " + f.wire_name);
    return false;
  }
  s.Note("configuration sent, " + std::to_string(files.size()) + " files");
  return ch.SendU32(4);
}

}  // namespace

std::optional<std::string> config_snapshot_path(const std::string& wire_name) {
  if (!cfg_wire_name_ok(wire_name)) return std::nullopt;
  for (const Folder& f : kFolders) {
    const std::string prefix = f.wire_prefix;
    if (wire_name.compare(0, prefix.size(), prefix) == 0)
      return std::string(f.dir) + "/" + wire_name.substr(prefix.size());
  }
  return std::nullopt;
}

void add_config_commands(BackupServer& server) {
  server.AddCommand(CMD_CFG_BACKUP_BEGIN, begin_backup);
  server.AddCommand(CMD_CFG_BACKUP_FILE, receive_file);
  server.AddCommand(CMD_CFG_RESTORE, restore);
}

}  // namespace brisko::server
