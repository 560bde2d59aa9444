#include "server/mail_spool.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "codec/mail_address.h"
#include "platform/errors.h"
#include "server/content_files.h"
#include "server/fs_util.h"
#include "server/server.h"

namespace brisko::server {

namespace {

// The client cuts every block into pieces of its MAX_SOCKET_BLOCK; the programs'
// parameter files all give 8192.
constexpr uint32_t MAIL_SOCKET_BLOCK = 8192;
constexpr uint32_t MAIL_ZLIB_BUFFER = 64 * 1024;

// A name no other mail of this process or of an earlier run takes.
std::string spool_name() {
  static std::atomic<uint64_t> seq{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "-" +
         std::to_string(::getpid()) + "-" + std::to_string(seq++);
}

// The message as received, in tmp/ until it is spooled.
struct Message {
  explicit Message(const std::string& tmp_dir) : file(tmp_dir) {}
  TempFile file;
  uint64_t size = 0;
  bool over_quota = false;
  bool over_limit = false;
};

// Receives the message into m; false when the stream broke (why in *why). Bytes
// past `room` or past MAIL_MAX_BYTES are read and dropped, and m->over_quota or
// m->over_limit is set, so the refusal can be answered.
bool receive_message(Session& s, uint64_t room, Message* m, std::string* why) {
  if (!m->file.ok()) return *why = std::string("no temporary file: ") + errno_text_of(errno), false;
  CappedSink quota(m->file.File(), room, true);
  CappedSink longest(quota.File(), MAIL_MAX_BYTES, true);
  if (!quota.File() || !longest.File()) return *why = "fopencookie failed", false;

  static thread_local std::vector<uint8_t> zin(MAIL_ZLIB_BUFFER), zout(MAIL_ZLIB_BUFFER + 4);
  uint8_t msg[WIRE_BUFFER_SIZE];
  uint8_t cipher[WIRE_BUFFER_SIZE];
  WireBuffers b;
  b.msg = msg;
  b.cipher = cipher;
  b.zin = zin.data();
  b.zout = zout.data();
  b.zlib_buffer_size = MAIL_ZLIB_BUFFER;
  b.max_socket_block = MAIL_SOCKET_BLOCK;
  TransferResult r;
  {
    IncomingBody pace(s.Channel(), s.Options());
    r = wire_recv_compressed(s.Channel(), *s.Channel().Key(), longest.File(), b);
  }
  if (r.ok() && (!longest.Finish() || !quota.Finish())) {
    r.status = WireStatus::WriteFailed;
    r.err = errno;
  }
  if (!r.ok()) {
    *why = std::string("message not received: ") + wire_status_name(r.status);
    if (r.status == WireStatus::ChannelFailed) *why += " (" + s.Channel().Failure() + ")";
    if (r.err) *why += std::string(" (") + errno_text_of(r.err) + ")";
    return false;
  }
  m->over_quota = quota.Over();
  m->over_limit = longest.Over();
  long size = std::ftell(m->file.File());
  m->size = size > 0 ? static_cast<uint64_t>(size) : 0;
  return true;
}

// Makes the mail visible to a relay: the recipients first, then the message under
// its final name.
bool spool(const std::string& dir, const std::string& name, const std::string& list, Message& m,
           std::string* why) {
  if (!m.file.Sync()) return *why = "message not kept: " + std::string(errno_text_of(errno)), false;
  TempFile rcpt(dir);  // owner-only, like every file under the data folder
  bool kept = rcpt.ok() && std::fwrite(list.data(), 1, list.size(), rcpt.File()) == list.size() && rcpt.Sync() &&
              rcpt.MoveTo(dir + "/" + name + ".rcpt");
  if (!kept) return *why = "recipients not kept: " + std::string(errno_text_of(errno)), false;
  if (!m.file.MoveTo(dir + "/" + name + ".eml")) {
    ::unlink((dir + "/" + name + ".rcpt").c_str());
    return *why = "message not kept: " + std::string(errno_text_of(errno)), false;
  }
  return true;
}

size_t spooled_messages(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".eml") ++n;
  return n;
}

// Why the account may not spool another mail now; empty when it may. *room is
// what its quota has left.
std::string spool_refusal(Session& s, const std::string& dir, uint64_t* room) {
  const Account& a = s.User();
  std::lock_guard<std::mutex> lock(kept_files_lock(a.group, a.number));
  if (count_kept_files(s.Index(), s.Options().data_dir, a.group, a.number, 0, room) == Store::Stored::Failed)
    return "index: " + s.Index().Error();
  if (*room == 0) return "the account's quota is full";
  size_t held = spooled_messages(dir);
  if (held >= MAIL_MAX_COUNT) return "the spool holds " + std::to_string(held) + " messages already";
  return {};
}

bool serve_mail(Session& s, const uint8_t* payload, size_t len) {
  std::vector<std::string> recipients = mail_recipients(payload, len);
  if (recipients.empty()) {
    s.Note("mail refused: no valid recipient list");
    return s.Channel().SendStatus(REPLY_SERVER_ERROR);
  }
  const Account& a = s.User();
  const std::string dir = mail_spool_dir(s.Options().data_dir, a.group, a.number);
  if (!make_private_dir(parent_dir(dir)) || !make_private_dir(dir)) {
    s.Fault("mail refused: spool folder " + dir + ": " + errno_text_of(errno));
    return s.Channel().SendStatus(REPLY_SERVER_ERROR);
  }
  uint64_t room = 0;
  std::string refusal = spool_refusal(s, dir, &room);
  if (!refusal.empty()) {
    s.Note("mail refused: " + refusal);
    return s.Channel().SendStatus(REPLY_SERVER_ERROR);
  }
  if (!s.Channel().SendStatus(REPLY_OK)) return false;

  Message m(s.Files().TempDir());
  std::string why;
  if (!receive_message(s, room, &m, &why)) {
    s.Note(why + "; connection closed");
    return false;
  }
  if (m.over_limit) {
    s.Note("mail refused: longer than the spool's limit of " + std::to_string(MAIL_MAX_BYTES) + " bytes");
    return s.Channel().SendStatus(REPLY_SERVER_ERROR);
  }
  if (m.over_quota) {
    s.Note("mail refused: longer than the " + std::to_string(room) + " bytes the account's quota has left");
    return s.Channel().SendStatus(REPLY_SERVER_ERROR);
  }
  std::string list;
  for (const auto& r : recipients) list += r + "\n";
  const std::string name = spool_name();
  Store::Stored counted = Store::Stored::Failed;
  bool kept = false;
  bool waited = s.RunWaiting([&] {
    std::lock_guard<std::mutex> lock(kept_files_lock(a.group, a.number));
    counted = count_kept_files(s.Index(), s.Options().data_dir, a.group, a.number, m.size + list.size());
    if (counted != Store::Stored::Ok) return;
    kept = spool(dir, name, list, m, &why);
    // A mail not kept leaves the quota as the spool is.
    if (!kept) count_kept_files(s.Index(), s.Options().data_dir, a.group, a.number);
  });
  if (counted == Store::Stored::OverQuota)
    s.Note("mail refused: over the account's quota");
  else if (counted == Store::Stored::Failed)
    s.Fault("mail not spooled: index: " + s.Index().Error());
  else if (!kept)
    s.Fault("mail not spooled: " + why);
  else
    s.Note("mail " + name + " spooled for " + std::to_string(recipients.size()) + " recipient(s)");
  // A refusal is answered; a failure here ends the connection, so the client tries
  // the mail once more.
  if (!waited || (!kept && counted != Store::Stored::OverQuota)) return false;
  return s.Channel().SendStatus(kept ? REPLY_OK : REPLY_SERVER_ERROR);
}

}  // namespace

std::vector<std::string> mail_recipients(const uint8_t* payload, size_t len) {
  const void* nul = std::memchr(payload, 0, len);
  if (!nul) return {};
  std::string text(reinterpret_cast<const char*>(payload), static_cast<const uint8_t*>(nul) - payload);
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  // A word that is not one address would reach someone else than meant, or no one.
  for (const auto& r : out)
    if (!plausible_mail_address(r)) return {};
  return out;
}

void add_mail_command(BackupServer& server) { server.AddCommand(CMD_MAIL, &serve_mail); }

}  // namespace brisko::server
