#include "server/mail_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "server/content_files.h"
#include "server/fs_util.h"

namespace brisko::server {

namespace {

// The client cuts every block into pieces of its MAX_SOCKET_BLOCK; the programs'
// parameter files all give 8192.
constexpr uint32_t MAIL_SOCKET_BLOCK = 8192;
constexpr uint32_t MAIL_ZLIB_BUFFER = 64 * 1024;

// A file that takes at most `left` bytes: a longer stream fails its write, so a
// client can never fill the disk with one mail.
struct CappedFile {
  int fd;
  size_t left;
};

ssize_t capped_write(void* cookie, const char* data, size_t len) {
  auto* c = static_cast<CappedFile*>(cookie);
  if (len > c->left) {
    errno = EFBIG;
    return -1;
  }
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(c->fd, data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  c->left -= done;
  return static_cast<ssize_t>(done);
}

int capped_close(void*) { return 0; }

// A name no other mail of this process or of an earlier run takes.
std::string spool_name() {
  static std::atomic<uint64_t> seq{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "-" +
         std::to_string(::getpid()) + "-" + std::to_string(seq++);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Receives the message into tmp; false when the stream broke or was too long
// (why in *why; the caller removes tmp).
bool receive_message(Session& s, const std::string& tmp, std::string* why) {
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return *why = "open " + tmp + ": " + errno_text_of(errno), false;
  CappedFile cap{fd.get(), MAIL_MAX_BYTES};
  cookie_io_functions_t io{};
  io.write = capped_write;
  io.close = capped_close;
  FilePtr f(::fopencookie(&cap, "w", io));
  if (!f) return *why = "fopencookie failed", false;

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
  TransferResult r = wire_recv_compressed(s.Channel(), *s.Channel().Key(), f.get(), b);
  if (r.ok() && std::fflush(f.get()) != 0) {
    r.status = WireStatus::WriteFailed;
    r.err = errno;
  }
  if (!r.ok()) {
    *why = std::string("message not received: ") + wire_status_name(r.status);
    if (r.status == WireStatus::ChannelFailed) *why += " (" + s.Channel().Failure() + ")";
    if (r.err) *why += std::string(" (") + errno_text_of(r.err) + ")";
    return false;
  }
  if (::fsync(fd.get()) != 0) return *why = "fsync " + tmp + ": " + errno_text_of(errno), false;
  return true;
}

// Makes the mail visible to a relay: the recipients first, then the message under
// its final name.
bool spool(const std::string& dir, const std::string& name, const std::string& tmp,
           const std::vector<std::string>& recipients, std::string* why) {
  std::string list;
  for (const auto& r : recipients) list += r + "\n";
  TempFile rcpt(dir);  // owner-only, like every file under the data folder
  bool kept = rcpt.ok() && std::fwrite(list.data(), 1, list.size(), rcpt.File()) == list.size() && rcpt.Sync() &&
              rcpt.MoveTo(dir + "/" + name + ".rcpt");
  if (!kept) return *why = "recipients not kept: " + std::string(errno_text_of(errno)), false;
  if (::rename(tmp.c_str(), (dir + "/" + name + ".eml").c_str()) != 0)
    return *why = "message not kept: " + std::string(errno_text_of(errno)), false;
  return true;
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
  if (!s.Channel().SendStatus(REPLY_OK)) return false;

  const std::string name = spool_name();
  const std::string tmp = dir + "/." + name + ".tmp";
  std::string why;
  if (!receive_message(s, tmp, &why)) {
    ::unlink(tmp.c_str());
    s.Note(why + "; connection closed");
    return false;
  }
  bool kept = false;
  bool waited = s.RunWaiting([&] { kept = spool(dir, name, tmp, recipients, &why); });
  if (!kept) {
    ::unlink(tmp.c_str());
    ::unlink((dir + "/" + name + ".rcpt").c_str());
    s.Fault("mail not spooled: " + why);
  } else {
    s.Note("mail " + name + " spooled for " + std::to_string(recipients.size()) + " recipient(s)");
  }
  if (!waited) return false;
  return s.Channel().SendStatus(kept ? REPLY_OK : REPLY_SERVER_ERROR);
}

}  // namespace

std::string mail_spool_dir(const std::string& data_dir, uint16_t group, uint32_t number) {
  return data_dir + "/spool/" + std::to_string(group) + "-" + std::to_string(number);
}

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
  for (const auto& r : out)
    for (unsigned char c : r)
      if (c < 0x20 || c == 0x7F) return {};
  return out;
}

void add_mail_command(BackupServer& server) { server.AddCommand(CMD_MAIL, &serve_mail); }

}  // namespace brisko::server
