#include "protocol/update_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "codec/update_wire.h"
#include "core/folders.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/log.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "protocol/comm_utils.h"
#include "protocol/session_state.h"

namespace brisko {

namespace {

Version4 running_version(const Globals& G) {
  return {G.version_major, G.version_minor, G.version_release, G.version_build};
}

// A name as it may be shown: bytes below 0x20 as '?', cut at 64 characters.
std::string shown_name(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && s.size() < 64; ++i) s += p[i] < 0x20 || p[i] == 0x7f ? '?' : static_cast<char>(p[i]);
  return escape_percent(s);
}

// Makes each folder of rel (a program-relative path) up to its last '/'. Unlike
// make_path_dirs a folder that cannot be made fails the exchange, not the program:
// the server chose these names.
bool make_update_dirs(TCommThread& t, const std::string& rel) {
  for (size_t cut = rel.find('/'); cut != std::string::npos; cut = rel.find('/', cut + 1)) {
    std::string folder = program_path(t.G, rel.substr(0, cut));
    struct stat st;
    if (::mkdir(folder.c_str(), 0755) != 0 && !(errno == EEXIST && ::lstat(folder.c_str(), &st) == 0 &&
                                                 S_ISDIR(st.st_mode))) {
      t.Log(LOG_STAMPED, clRed, 1, "ERROR: No se puedo crear el directorio: %s", escape_percent(folder).c_str());
      return false;
    }
  }
  return true;
}

// Opens the file a record names for writing, never through a symbolic link.
FilePtr create_update_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return FilePtr(f);
}

// One UpdateFileRecord after its Length: the name, then the file's body. false ends
// the exchange (its red line written).
bool receive_update_file(TCommThread& t, uint32_t record_len) {
  if (!recv_field(&t, t.Msg, record_len)) return false;
  const void* nul = std::memchr(t.Msg, 0, record_len);
  std::string name = nul ? std::string(reinterpret_cast<const char*>(t.Msg)) : std::string();
  if (!nul || !update_name_ok(name)) {
    size_t len = nul ? name.size() : record_len;
    t.Log(LOG_STAMPED, clRed, 1, "ERROR: Nombre de fichero no permitido en la actualización: '%s'.",
          shown_name(t.Msg, len).c_str());
    return false;
  }
  std::string rel = update_relative_path(name);
  if (!make_update_dirs(t, rel)) return false;
  std::string path = program_path(t.G, rel);
  FilePtr f = create_update_file(path);
  if (!f) {
    t.Log(LOG_STAMPED, clRed, 1, "ERROR: fopen(%s,\"wb\") (%s).", escape_percent(rel).c_str(), errno_text());
    return false;
  }
  if (!recv_file_compressed(&t, f.get(), path)) return false;
  // What stdio still holds must reach the disk: the updater would install a cut file.
  if (std::fflush(f.get()) != 0) {
    t.Log(LOG_STAMPED, clRed, 1, "Error, escribiendo en el fichero '%s' (%s).", escape_percent(path).c_str(),
          errno_text());
    return false;
  }
  return true;
}

}  // namespace

void check_update(TCommThread& t) {
  Globals& G = t.G;
  const KeyContext* key = t.S.current_key_ctx;
  if (t.Terminated()) return;
  if (!key) {
    t.Log(LOG_STAMPED, clRed, 1, "Error, enviando datos al servidor.");
    return;
  }
  const Version4 running = running_version(G);
  uint8_t request[UPDATE_REQUEST_SIZE];
  build_update_request(*key, running, request);
  t.TimeoutMs = G.cfg.T_SER * 1000;
  if (!send_step(&t, request, sizeof request)) return;

  uint8_t status = 0;
  if (!recv_status(&t, &status)) return;
  if (status == REPLY_UP_TO_DATE) {
    t.Log(LOG_CONTINUE, clGreen, 1, "[No es necesario actualizar]");
    t.Log(LOG_CONTINUE, clGreen, 0, "\r\n");
    t.Result = RESULT_OK;
    return;
  }
  if (status != REPLY_OK) {
    // Counts as an answer: the check logs out and ends normally.
    t.Log(LOG_CONTINUE, clRed, 1, "Error interno del servidor.");
    t.Log(LOG_STAMPED, clRed, 0, "%s", "");
    t.Result = RESULT_OK;
    return;
  }
  t.Log(LOG_CONTINUE, clGreen, 1, "OK");

  uint8_t vb[UPDATE_VERSION_SIZE];
  if (!recv_field(&t, vb, sizeof vb)) return;
  const Version4 offered = parse_update_version(vb);
  t.Log(LOG_STAMPED, clBlue, 1, "Actualizando: %u.%u.%u.%u", running[0], running[1], running[2], running[3]);
  t.Log(LOG_CONTINUE, clBlue, 1, " -> %u.%u.%u.%u ... ", offered[0], offered[1], offered[2], offered[3]);

  if (!make_update_dirs(t, std::string(UPDATE_FOLDER) + "/")) return;
  delete_tree_contents(UPDATE_FOLDER);

  for (;;) {
    uint32_t length = 0;
    if (!recv_u32(&t, &length)) return;
    if (length == 4) {
      t.Log(LOG_CONTINUE, clGreen, 1, "OK");
      G.update_ready = true;
      t.Result = RESULT_OK;
      return;
    }
    // Length counts its own 4 bytes; what follows must fit the message buffer.
    if (length < 4 || length - 4 > UPDATE_RECORD_MAX) {
      t.Log(LOG_STAMPED, clRed, 1, "ERROR: Longitud de registro no válida en la actualización (%lu).",
            static_cast<unsigned long>(length));
      return;
    }
    if (!receive_update_file(t, length - 4)) return;
  }
}

}  // namespace brisko
