#include "server/restore_ops.h"

#include <librsync.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "codec/restore_list.h"
#include "platform/file_io.h"
#include "server/content_files.h"
#include "server/content_stream.h"
#include "server/server.h"
#include "server/session.h"

namespace brisko::server {

namespace {

constexpr uint32_t RESTORE_SOCKET_BLOCK = 8192;
constexpr uint32_t RESTORE_ZLIB_BUFFER = 64 * 1024;
constexpr size_t LIST_REQUEST_FIXED = 20;  // def, chain and backup ids before the prefix
// The go byte of a delta restore, and the bare keep-alive that may come before it.
constexpr uint8_t GO_BYTE = 1;

FilePtr open_read(const std::string& path) { return FilePtr(std::fopen(path.c_str(), "rbe")); }

struct SumsetFree {
  void operator()(rs_signature_t* s) const {
    if (s) rs_free_sumset(s);
  }
};

// Buffers of one transfer.
class Transfer {
 public:
  Transfer() : msg_(WIRE_BUFFER_SIZE), cipher_(WIRE_BUFFER_SIZE), zin_(RESTORE_ZLIB_BUFFER), zout_(RESTORE_ZLIB_BUFFER + 4) {
    b_.msg = msg_.data();
    b_.cipher = cipher_.data();
    b_.zin = zin_.data();
    b_.zout = zout_.data();
    b_.zlib_buffer_size = RESTORE_ZLIB_BUFFER;
    b_.max_socket_block = RESTORE_SOCKET_BLOCK;
  }
  const WireBuffers& Buffers() const { return b_; }

 private:
  std::vector<uint8_t> msg_, cipher_, zin_, zout_;
  WireBuffers b_;
};

bool garbage(Session& s, const std::string& what) {
  s.NoteLimited(what + "; connection closed");
  return false;
}

RestoreItem item_of(const Store::Version& v) {
  RestoreItem item;
  item.Path = v.path;
  item.VersionId = v.id;
  item.BackupStamp = v.end_stamp;
  item.Size = v.size > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                             : static_cast<uint32_t>(v.size);
  item.Attributes = v.attributes;
  item.Time = v.mtime;
  return item;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The entries a listing sends, in path order. Every folder is marked when an entry
// below it follows; a node's listing keeps only the topmost entries below the
// prefix (its direct entries, or, when the folders between are not stored, the
// first ones that are).
std::vector<RestoreItem> listing_items(const std::vector<Store::Version>& versions, const std::string& prefix,
                                       bool node) {
  std::vector<RestoreItem> out;
  out.reserve(versions.size());
  for (size_t i = 0; i < versions.size(); ++i) {
    RestoreItem item = item_of(versions[i]);
    if (versions[i].is_dir && item.Path.back() == '/' && i + 1 < versions.size() &&
        starts_with(versions[i + 1].path, item.Path))
      item.HasChildren = 1;
    out.push_back(std::move(item));
  }
  if (!node) return out;
  std::vector<RestoreItem> top;
  std::string above;  // the last folder kept: what starts with it lies below it
  for (auto& item : out) {
    if (item.Path == prefix) continue;
    if (!above.empty() && starts_with(item.Path, above)) continue;
    if (item.IsFolder()) above = item.Path;
    top.push_back(std::move(item));
  }
  return top;
}

bool list(Session& s, const uint8_t* p, size_t len, bool node) {
  if (len < LIST_REQUEST_FIXED + 1 || p[len - 1] != 0) return garbage(s, "listing request without its prefix");
  const size_t prefix_len = len - LIST_REQUEST_FIXED - 1;
  const char* prefix_at = reinterpret_cast<const char*>(p + LIST_REQUEST_FIXED);
  if (std::memchr(prefix_at, 0, prefix_len) != nullptr) return garbage(s, "listing prefix with a NUL inside");
  const uint32_t def = get_u32le(p);
  const uint64_t chain = get_u64le(p + 4);
  const uint64_t backup = get_u64le(p + 12);
  const std::string prefix(prefix_at, prefix_len);
  const Account& a = s.User();
  SessionChannel& ch = s.Channel();
  auto versions = s.Index().BackupListing(a.group, a.number, def, chain, backup, prefix);
  if (!versions) {
    s.Note("listing refused: " + s.Index().Error());
    return ch.SendStatus(REPLY_SERVER_ERROR);
  }
  if (!ch.SendStatus(REPLY_OK)) return false;
  size_t sent = 0;
  for (const RestoreItem& item : listing_items(*versions, prefix, node)) {
    std::string record = encode_restore_record(item);
    if (record.empty()) {
      s.Note("listing: a path too long for a record left out");
      continue;
    }
    // The record is one field, deciphered by one PC1 call.
    auto* bytes = reinterpret_cast<uint8_t*>(record.data());
    pc1_encrypt_field(*ch.Key(), bytes, record.size());
    if (!ch.SendU32(static_cast<uint32_t>(record.size() + 4)) || !ch.SendRaw(bytes, record.size())) {
      s.Note("listing broken off: " + ch.Failure());
      return false;
    }
    ++sent;
  }
  if (!ch.SendU32(4)) return false;
  s.Note("listing of backup " + std::to_string(backup) + ": " + std::to_string(sent) + " entries");
  return true;
}

// The stored file version the request names, or the status that refuses it.
std::optional<Store::Version> find_file(Session& s, uint64_t id, uint8_t* refusal) {
  const Account& a = s.User();
  bool failed = false;
  auto v = s.Index().OwnVersion(a.group, a.number, id, &failed);
  if (failed) {
    s.Note("version " + std::to_string(id) + ": " + s.Index().Error());
    *refusal = REPLY_SERVER_ERROR;
    return std::nullopt;
  }
  if (!v || v->is_dir || v->content == 0) {
    *refusal = REPLY_NO_COPY;
    return std::nullopt;
  }
  return v;
}

bool restore_full(Session& s, const uint8_t* p, size_t len) {
  if (len != 8) return garbage(s, "whole-file restore of " + std::to_string(len) + " bytes");
  SessionChannel& ch = s.Channel();
  uint8_t refusal = 0;
  auto v = find_file(s, get_u64le(p), &refusal);
  if (!v) return ch.SendStatus(refusal);
  std::string why;
  FilePtr body = open_content(s.Index(), s.Files(), v->content, &why);
  if (!body) {
    s.Fault("whole-file restore: " + why);
    return ch.SendStatus(REPLY_SERVER_ERROR);
  }
  if (!ch.SendStatus(REPLY_OK)) return false;
  Transfer tr;
  TransferResult r = wire_send_compressed(ch, *ch.Key(), body.get(), tr.Buffers());
  if (!r.ok()) {
    s.Note(std::string("whole-file restore broken off: ") + wire_status_name(r.status));
    return false;
  }
  return ch.SendStatus(REPLY_OK);
}

// Waits for the go byte, skipping the bare keep-alives a client may send while it
// makes its signature. A byte that is neither is a frame's first byte: the client
// has given up the request and is out of step.
bool await_go(Session& s) {
  SessionChannel& ch = s.Channel();
  for (;;) {
    uint8_t b = 0;
    if (!ch.RecvRaw(&b, 1)) {
      s.Note("delta restore: no go byte: " + ch.Failure());
      return false;
    }
    pc1_decrypt_field(*ch.Key(), &b, 1);
    if (b == GO_BYTE) return true;
    if (b != KEEPALIVE_COMMAND) return garbage(s, "delta restore: a request instead of the go byte");
  }
}

// The client's copy equals the stored version: same size and the same signature
// (the stored one is made the way the client makes its own; a version kept as a
// delta, or whose small signature is in the index, has no file and is signed now).
bool same_as_stored(Session& s, FILE* client_sig, const Store::Version& v, FILE* body, uint64_t client_size) {
  if (client_size != v.size) return false;
  FilePtr stored = open_read(s.Files().Signature(v.content));
  TempFile made(s.Files().TempDir());
  FILE* mine = stored.get();
  if (!mine && made.ok() && write_signature(body, made.File())) {
    std::rewind(made.File());
    mine = made.File();
  }
  if (!mine) return false;
  std::rewind(client_sig);
  char a[8192], b[8192];
  for (;;) {
    size_t na = std::fread(a, 1, sizeof a, client_sig);
    size_t nb = std::fread(b, 1, sizeof b, mine);
    if (na != nb || std::memcmp(a, b, na) != 0) return false;
    if (na == 0) return !std::ferror(client_sig) && !std::ferror(mine);
  }
}

// The delta of the stored body against the client's signature. A signature that
// cannot be read is taken as one of an empty file: the delta then carries the
// whole body, which the client patches all the same.
bool make_delta(Session& s, FILE* client_sig, FILE* body, FILE* delta) {
  std::rewind(client_sig);
  rs_signature_t* raw = nullptr;
  rs_result r = rs_loadsig_file(client_sig, &raw, nullptr);
  std::unique_ptr<rs_signature_t, SumsetFree> sums(raw);
  if (r != RS_DONE) {
    s.Note(std::string("delta restore: client signature not usable (") + rs_strerror(r) + "); sending every byte");
    TempFile empty(s.Files().TempDir()), sig(s.Files().TempDir());
    if (!empty.ok() || !sig.ok() || !write_signature(empty.File(), sig.File())) return false;
    std::rewind(sig.File());
    raw = nullptr;
    if (rs_loadsig_file(sig.File(), &raw, nullptr) != RS_DONE) {
      if (raw) rs_free_sumset(raw);
      return false;
    }
    sums.reset(raw);
  }
  if (rs_build_hash_table(sums.get()) != RS_DONE) return false;
  std::rewind(body);
  return rs_delta_file(sums.get(), body, delta, nullptr) == RS_DONE && std::fflush(delta) == 0;
}

bool restore_delta(Session& s, const uint8_t* p, size_t len) {
  if (len != 12) return garbage(s, "delta restore of " + std::to_string(len) + " bytes");
  SessionChannel& ch = s.Channel();
  const uint64_t client_size = get_u32le(p + 8);
  uint8_t refusal = 0;
  auto v = find_file(s, get_u64le(p), &refusal);
  if (!v) return ch.SendStatus(refusal);
  std::string why;
  FilePtr body = open_content(s.Index(), s.Files(), v->content, &why);
  TempFile sig(s.Files().TempDir()), delta(s.Files().TempDir());
  if (!body || !sig.ok() || !delta.ok()) {
    s.Fault("delta restore: " + (body ? std::string("no temporary file: ") + std::strerror(errno) : why));
    return ch.SendStatus(REPLY_SERVER_ERROR);
  }
  if (!ch.SendStatus(REPLY_OK)) return false;
  if (!await_go(s)) return false;
  Transfer tr;
  TransferResult r;
  {
    IncomingBody pace(ch, s.Options());
    r = wire_recv_encrypted(ch, *ch.Key(), sig.File(), tr.Buffers());
  }
  if (!r.ok()) {
    s.Note(std::string("delta restore: signature not received: ") + wire_status_name(r.status));
    return false;
  }
  bool identical = false;
  bool made = false;
  bool sent = s.RunWaiting([&] {
    identical = same_as_stored(s, sig.File(), *v, body.get(), client_size);
    if (!identical) made = make_delta(s, sig.File(), body.get(), delta.File());
  });
  if (!sent) return false;
  if (identical) return ch.SendStatus(REPLY_IDENTICAL) && ch.SendStatus(REPLY_OK);
  // The verdict is never an error code: a delta that could not be made goes as the
  // whole body, which needs no base.
  if (!made) {
    s.Note("delta restore: no delta; sending every byte");
    std::rewind(body.get());
    if (std::fflush(delta.File()) != 0 || ::ftruncate(::fileno(delta.File()), 0) != 0) return false;
    std::rewind(delta.File());
    TempFile empty(s.Files().TempDir()), esig(s.Files().TempDir());
    if (!empty.ok() || !esig.ok() || !write_signature(empty.File(), esig.File())) return false;
    if (!make_delta(s, esig.File(), body.get(), delta.File())) return false;
  }
  if (!ch.SendStatus(REPLY_OK)) return false;
  std::rewind(delta.File());
  r = wire_send_compressed(ch, *ch.Key(), delta.File(), tr.Buffers());
  if (!r.ok()) {
    s.Note(std::string("delta restore broken off: ") + wire_status_name(r.status));
    return false;
  }
  return ch.SendStatus(REPLY_OK);
}

}  // namespace

void add_restore_commands(BackupServer& server) {
  server.AddCommand(CMD_RESTORE_LIST, [](Session& s, const uint8_t* p, size_t len) { return list(s, p, len, false); });
  server.AddCommand(CMD_RESTORE_LIST_NODE, [](Session& s, const uint8_t* p, size_t len) { return list(s, p, len, true); });
  server.AddCommand(CMD_RESTORE_FULL, restore_full);
  server.AddCommand(CMD_RESTORE_DELTA, restore_delta);
}

}  // namespace brisko::server
