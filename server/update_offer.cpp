/*
 * Serves request 90. It checks the request's length, reads the client's version, reloads the offer
 * folder, and answers up to date, server error, or OK followed by the offered version and one
 * record per file. collect finds the files by walking DIR/files in sorted name order, joining
 * folder names with '\'. Each record is a length, the PC1-encrypted name with its NUL, then the
 * compressed content, and a bare length of 4 ends the list. Once OK is sent, any failure closes
 * the connection.
 */
#include "server/update_offer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "codec/wire.h"
#include "platform/file_io.h"
#include "server/session.h"

namespace brisko::server {

namespace {

constexpr uint32_t OFFER_SOCKET_BLOCK = 8192;
constexpr uint32_t OFFER_ZLIB_BUFFER = 64 * 1024;

bool parse_version_text(std::string text, Version4* v) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::stringstream in(text);
  std::string part;
  size_t i = 0;
  while (std::getline(in, part, '.')) {
    if (i == v->size() || part.empty() || part.size() > 10 || part.find_first_not_of("0123456789") != std::string::npos)
      return false;
    unsigned long long n = std::strtoull(part.c_str(), nullptr, 10);
    if (n > UINT32_MAX) return false;
    (*v)[i++] = static_cast<uint32_t>(n);
  }
  return i == v->size();
}

std::vector<std::string> sorted_entries(const std::string& dir) {
  std::vector<std::string> names;
  // An unreadable folder yields no names, so its files are left out without being listed as
  // skipped.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return names;
  while (dirent* e = ::readdir(d.get())) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void collect(const std::string& dir, const std::string& prefix, UpdateOffer* offer, std::vector<std::string>* skipped) {
  for (const std::string& entry : sorted_entries(dir)) {
    const std::string path = dir + "/" + entry;
    const std::string name = prefix.empty() ? entry : prefix + "\\" + entry;
    struct stat st;
    // Our own '\' separates folders on the wire: a name holding one cannot be sent.
    bool sendable = entry.find('\\') == std::string::npos && ::lstat(path.c_str(), &st) == 0;
    if (sendable && S_ISDIR(st.st_mode)) {
      collect(path, name, offer, skipped);
      continue;
    }
    if (sendable && S_ISREG(st.st_mode) && update_name_ok(name)) {
      offer->files.push_back({name, path});
      continue;
    }
    if (skipped) skipped->push_back(path);
  }
}

// Sends one UpdateFileRecord: Length, the name and its NUL (one PC1 call), then the
// file as a CompressedStream.
bool send_file(SessionChannel& ch, const OfferedFile& f, const WireBuffers& buf) {
  FilePtr file(std::fopen(f.path.c_str(), "rbe"));
  if (!file) return false;
  std::vector<uint8_t> name(f.name.begin(), f.name.end());
  name.push_back(0);
  // The length counts its own four bytes plus the name and its NUL: the name "a\b" gives 4 + 4 =
  // 8.
  if (!ch.SendU32(static_cast<uint32_t>(4 + name.size()))) return false;
  pc1_encrypt_field(*ch.Key(), name.data(), name.size());
  if (!ch.SendRaw(name.data(), name.size())) return false;
  return wire_send_compressed(ch, *ch.Key(), file.get(), buf).ok();
}

bool serve_offer(Session& s, const std::string& dir, const uint8_t* payload, size_t len) {
  // A wrong length returns false without any reply, which closes the connection.
  if (len != UPDATE_REQUEST_SIZE - 5) {
    s.Note("update request of " + std::to_string(len) + " bytes; connection closed");
    return false;
  }
  const Version4 running = parse_update_version(payload);
  SessionChannel& ch = s.Channel();
  if (dir.empty()) return ch.SendStatus(REPLY_UP_TO_DATE);
  UpdateOffer offer;
  std::string error;
  if (!load_update_offer(dir, &offer, &error)) {
    s.Note("update offer: " + error);
    // The reply still goes out here, so the connection stays open unless sending that reply fails.
    return ch.SendStatus(REPLY_SERVER_ERROR);
  }
  if (!version_newer(offer.version, running)) return ch.SendStatus(REPLY_UP_TO_DATE);

  uint8_t version[UPDATE_VERSION_SIZE];
  put_update_version(offer.version, version);
  if (!ch.SendStatus(REPLY_OK) || !ch.SendField(version, sizeof version)) return false;
  // The buffers are allocated per request, and zout gets four bytes beyond the zlib buffer size.
  std::vector<uint8_t> msg(WIRE_BUFFER_SIZE), cipher(WIRE_BUFFER_SIZE), zin(OFFER_ZLIB_BUFFER),
      zout(OFFER_ZLIB_BUFFER + 4);
  WireBuffers buf;
  buf.msg = msg.data();
  buf.cipher = cipher.data();
  buf.zin = zin.data();
  buf.zout = zout.data();
  buf.zlib_buffer_size = OFFER_ZLIB_BUFFER;
  buf.max_socket_block = OFFER_SOCKET_BLOCK;
  for (const OfferedFile& f : offer.files) {
    if (send_file(ch, f, buf)) continue;
    // The answer is under way: a client left with half a list can only be dropped.
    s.Note("update offer: " + f.path + " could not be sent; connection closed");
    return false;
  }
  // A length of 4 with no name after it ends the file list.
  return ch.SendU32(4);
}

}  // namespace

bool load_update_offer(const std::string& dir, UpdateOffer* offer, std::string* error,
                       std::vector<std::string>* skipped) {
  std::ifstream in(dir + "/version");
  std::stringstream text;
  text << in.rdbuf();
  if (!in || !parse_version_text(text.str(), &offer->version)) {
    *error = dir + "/version must hold the offered version as four numbers (major.minor.release.build)";
    return false;
  }
  // files is cleared because collect only appends, so a reused offer holds just this folder's
  // files.
  offer->files.clear();
  collect(dir + "/files", "", offer, skipped);
  return true;
}

void add_update_offer(BackupServer& server, const std::string& dir) {
  // The folder path is captured by value and read again at every request, so a replaced folder
  // takes effect without a restart.
  server.AddCommand(CMD_UPDATE, [dir](Session& s, const uint8_t* payload, size_t len) {
    return serve_offer(s, dir, payload, len);
  });
}

}  // namespace brisko::server
