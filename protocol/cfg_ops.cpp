#include "protocol/cfg_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/cfg_wire.h"
#include "core/cfg_restore_temps.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/received_config_check.h"
#include "platform/errors.h"
#include "protocol/comm_utils.h"

namespace brisko {

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A CfgFileRecord's path part must fit the exchange's message buffer.
constexpr uint32_t CFG_RECORD_MAX = 8192;

void server_error(TCommThread& t) {
  t.Log(LOG_CONTINUE, clRed, 1, "Error interno del servidor.");
  t.Log(LOG_STAMPED, clRed, 0, "%s", "");
}

// A name as it may be shown: bytes below 0x20 as '?', cut at 64 characters.
std::string shown_name(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && s.size() < 64; ++i) s += p[i] < 0x20 || p[i] == 0x7f ? '?' : static_cast<char>(p[i]);
  return escape_percent(s);
}

// The folder part of a path with its '/', where the temporary file goes.
std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

void make_folder(const Globals& G, const std::string& rel) { ::mkdir(program_path(G, rel).c_str(), 0755); }

// A file being received: a temporary file beside its destination, renamed over it
// only once every file of the restore has arrived whole and passed the check, so a
// broken or damaged copy never replaces a local file. Deleted unless installed.
class IncomingFile {
 public:
  IncomingFile(std::string rel, const std::string& path)
      : rel_(std::move(rel)), path_(path), temp_(folder_of(path) + CFG_RESTORE_TEMP_TEMPLATE) {
    int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd < 0) return;
    file_ = ::fdopen(fd, "wb");
    if (!file_) ::close(fd);
  }
  ~IncomingFile() {
    if (file_) std::fclose(file_);
    if (!installed_) ::unlink(temp_.c_str());
  }
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  FILE* File() { return file_; }
  const std::string& Rel() const { return rel_; }
  const std::string& Temp() const { return temp_; }
  // Makes the bytes durable; false with errno set.
  bool Finish() {
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) return false;
    int rc = std::fclose(file_);
    file_ = nullptr;
    return rc == 0;
  }
  // Puts the file in place; false with errno set.
  bool Install() {
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return false;
    installed_ = true;
    return true;
  }

 private:
  std::string rel_;
  std::string path_;
  std::string temp_;
  FILE* file_ = nullptr;
  bool installed_ = false;
};

using Received = std::vector<std::unique_ptr<IncomingFile>>;

// One CfgFileRecord after its Length: the path, then the body, into a temporary
// file. false ends the exchange (its red line written).
bool receive_cfg_file(TCommThread& t, uint32_t path_len, Received& received) {
  if (!recv_field(&t, t.Msg, path_len)) return false;
  const void* nul = std::memchr(t.Msg, 0, path_len);
  const std::string name = nul ? std::string(reinterpret_cast<const char*>(t.Msg)) : std::string();
  if (!nul || !cfg_wire_name_ok(name)) {
    t.Log(LOG_STAMPED, clRed, 1, "ERROR: Nombre de fichero no permitido en la configuración: '%s'.",
          shown_name(t.Msg, nul ? name.size() : path_len).c_str());
    return false;
  }
  const std::string rel = cfg_relative_path(name);
  auto file = std::make_unique<IncomingFile>(rel, program_path(t.G, rel));
  if (!file->File()) {
    t.Log(LOG_STAMPED, clRed, 1, "ERROR: fopen(%s,\"wb\") (%s).", escape_percent(name).c_str(), errno_text());
    return false;
  }
  if (!recv_file_compressed(&t, file->File(), program_path(t.G, rel))) return false;
  if (!file->Finish()) {
    t.Log(LOG_STAMPED, clRed, 1, "ERROR: fopen(%s,\"wb\") (%s).", escape_percent(name).c_str(), errno_text());
    return false;
  }
  // A name sent twice: the later body is the one that counts.
  std::erase_if(received, [&](const auto& f) { return f->Rel() == rel; });
  received.push_back(std::move(file));
  return true;
}

// Every received file read as the program will read it; the first that fails is
// named with its reason.
bool received_config_ok(TCommThread& t, const Received& received) {
  std::vector<ReceivedConfigFile> files;
  for (const auto& f : received) files.push_back({f->Rel(), f->Temp()});
  ConfigProblem problem = check_received_config(files);
  if (!problem) return true;
  t.Log(LOG_STAMPED, clRed, 1, "ERROR: La configuración recibida no se instala: '%s' (%s).",
        escape_percent(problem.rel).c_str(), escape_percent(problem.reason).c_str());
  return false;
}

bool install_received(TCommThread& t, Received& received) {
  for (const auto& f : received) {
    if (f->Install()) continue;
    t.Log(LOG_STAMPED, clRed, 1, "ERROR: rename(%s) (%s).", escape_percent(f->Rel()).c_str(), errno_text());
    return false;
  }
  return true;
}

void restart_notice(TCommThread& t) {
  const std::string stars(122, '*');
  t.Log(LOG_NEWLINE, clRed, 0, "%s", "");
  t.Log(LOG_NEWLINE, clRed, 0, "%s", stars.c_str());
  t.Log(LOG_NEWLINE, clRed, 0, "**");
  t.Log(LOG_CONTINUE, clGreen, 0, "%s",
        "  ATENCION: Cierre la aplicación y vuelvala a abrir para actualizar los cambios en la configuración.  ");
  t.Log(LOG_CONTINUE, clRed, 0, "**");
  t.Log(LOG_NEWLINE, clRed, 0, "%s", stars.c_str());
  t.Log(LOG_NEWLINE, clRed, 0, "%s", "");
}

}  // namespace

void cfg_backup_begin(TCommThread& t) {
  uint8_t payload[4];
  put_u32le(payload, t.G.keep_key_on_server);
  if (!send_frame(&t, OP_CFG_BACKUP_BEGIN, payload, sizeof payload)) return;
  uint8_t status = 0;
  if (!recv_status(&t, &status)) return;
  if (status != REPLY_OK) return server_error(t);
  t.Result = RESULT_OK;
}

void cfg_backup_send_file(TCommThread& t, const ConfigFileRequest& r) {
  const std::string& name = r.Name;
  if (!send_frame(&t, OP_CFG_BACKUP_FILE, name.c_str(), name.size() + 1)) return;
  uint8_t status = 0;
  if (!recv_status(&t, &status)) return;
  if (status != REPLY_OK) return server_error(t);
  const std::string path = program_path(t.G, cfg_relative_path(name));
  FilePtr f(std::fopen(path.c_str(), "rbe"));
  if (!f) {
    t.Log(LOG_CONTINUE, clRed, 1, "ERROR: fopen(%s,\"rb\") (%s).", escape_percent(name).c_str(), errno_text());
    return;
  }
  if (!send_file_compressed(&t, f.get(), path)) return;
  t.Result = RESULT_OK;
}

void cfg_restore_receive(TCommThread& t) {
  if (!send_frame(&t, OP_CFG_RESTORE)) return;
  uint8_t status = 0;
  if (!recv_status(&t, &status)) return;
  if (status != REPLY_OK) return server_error(t);
  // Both folders may have been emptied away.
  make_folder(t.G, "etc");
  make_folder(t.G, "etc/bdef");
  // What a restore killed before left behind.
  remove_cfg_restore_temps();
  Received received;
  for (;;) {
    uint32_t length = 0;
    if (!recv_u32(&t, &length)) return;
    if (length == 4) break;
    // Length counts its own 4 bytes; the path part must fit the message buffer.
    if (length < 4 || length - 4 > CFG_RECORD_MAX) {
      t.Log(LOG_STAMPED, clRed, 1, "ERROR: Longitud de registro no válida en la configuración (%lu).",
            static_cast<unsigned long>(length));
      return;
    }
    if (!receive_cfg_file(t, length - 4, received)) return;
  }
  if (!received_config_ok(t, received) || !install_received(t, received)) return;
  t.Log(LOG_CONTINUE, clGreen, 0, "OK");
  restart_notice(t);
  t.Result = RESULT_OK;
}

}  // namespace brisko
