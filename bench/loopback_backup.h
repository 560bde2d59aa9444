/*
 * Runs whole backups between a client and a backup server in one process, over loopback. The
 * constructor builds two temporary folders, one for the client's program files and one for the
 * server's data. It installs this object's globals, session and job slots as the services, starts
 * the server, and adds an account whose client folder is the program folder. It then reads the
 * configuration and key record from that folder, unlocks the key store, fills the data folder and
 * creates a backup definition over it. Run can then be called repeatedly, and the destructor
 * undoes these steps in reverse.
 */
#pragma once
// A client and a backup server in one process, talking over loopback: a program
// folder with an account on a server of its own and a definition of its data
// folder, for the benchmarks that run whole backups.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "codec/cfg_format.h"
#include "core/bdef.h"
#include "core/globals.h"
#include "core/keystore.h"
#include "jobs/backup_thread.h"
#include "jobs/job_slots.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/exchange.h"
#include "protocol/session_state.h"
#include "server/admin.h"
#include "server/server.h"

namespace brisko::bench {

inline std::string temp_dir(const char* tag) {
  std::string tmpl = std::string("/tmp/") + tag + "-XXXXXX";
  return mkdtemp(tmpl.data());
}

inline void remove_tree(const std::string& path) { std::system(("rm -rf '" + path + "'").c_str()); }

// Half noise, half text: about what a folder of documents compresses to.
inline std::string file_content(int seed, size_t size) {
  std::string s(size, '\0');
  // The multiplier spreads nearby seeds apart, and the +1 makes seed 0 start from 1 rather than 0.
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    // The content alternates in 4096-byte runs: bytes 0–4095 are noise, 4096–8191 text, and so on;
    // for example, i = 5000 gives 5000 / 4096 = 1, which is odd, so that byte is text.
    if ((i / 4096) % 2 == 0) {
      x = x * 1103515245u + 12345u;
      // The high byte of the state is used, because it varies more than the low bits.
      s[i] = static_cast<char>(x >> 24);
    } else {
      // The phrase is 27 characters long, so i % 27 walks through it over and over.
      s[i] = "lorem ipsum dolor sit amet "[i % 27];
    }
  }
  return s;
}

inline void write_file(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wbe");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

class LoopbackBackup {
 public:
  // fill writes the data folder's files (its path ends in '/').
  explicit LoopbackBackup(const std::function<void(const std::string&)>& fill) {
    dir_ = temp_dir("brisko-bench-client");
    data_dir_ = temp_dir("brisko-bench-server");
    globals_.program_dir = dir_;
    parts_.globals = &globals_;
    parts_.session = &session_;
    parts_.job_slots = &slots_;
    // The services are installed before g() and session() are first used below, and the destructor
    // removes them last.
    install_services(&parts_);

    server::ServerOptions o;
    o.data_dir = data_dir_;
    o.log = [](const std::string&) {};
    server_ = std::make_unique<server::BackupServer>(o);
    // Any setup failure aborts, because no benchmark can run without a server and account.
    if (!server_->Start()) std::abort();
    server::NewUser u;
    u.data_dir = data_dir_;
    u.group = 1;
    u.number = 1;
    u.password = "bench";
    u.quota = 64ull << 30;
    // The client folder given here is the program folder, from which the configuration and key
    // record are read just below.
    u.client_dir = dir_;
    u.server_port = server_->Port();
    std::string error;
    if (!server::add_user(u, &error)) std::abort();
    cfg_read(program_path(PARAM_FILE), g().cfg);
    g().zlib_in_buffer.resize(g().cfg.ZLIB_BUFFER_SIZE);
    // The output buffer is 4 bytes larger than the input buffer.
    g().zlib_out_buffer.resize(g().cfg.ZLIB_BUFFER_SIZE + 4);
    install_key_positions();
    std::string rec;
    {
      FILE* f = std::fopen(program_path(g().cfg.LICENSE3).c_str(), "rbe");
      rec.resize(KEY_BLOCK_SIZE);
      // A missing file or a short read aborts.
      if (!f || std::fread(rec.data(), 1, rec.size(), f) != rec.size()) std::abort();
      std::fclose(f);
    }
    auto* b = reinterpret_cast<const uint8_t*>(rec.data());
    // Record layout: the group is a 16-bit little-endian value at byte 0, and the number is a
    // 32-bit one at byte 2.
    g().user_group = get_u16le(b);
    g().user_number = get_u32le(b + 2);
    if (unlock_key_store() != 1) std::abort();

    mkdir((dir_ + "/etc/bdef").c_str(), 0755);
    mkdir(Data("").c_str(), 0755);
    fill(Data(""));
    auto& v = globals_.views;
    def_ = std::make_unique<TBRDef>(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    def_->Create("Bench", 0, 3);
    // The one item has the data folder as both of its paths.
    def_->AppendItem(7, Data(""), Data(""));
  }
  ~LoopbackBackup() {
    // The socket is closed before the server is stopped, and the definition is dropped before the
    // folders it refers to are removed.
    wire_socket().Close();
    server_.reset();
    def_.reset();
    remove_tree(dir_);
    remove_tree(data_dir_);
    install_services(nullptr);
  }

  std::string Data(const std::string& rel) { return dir_ + "/data/" + rel; }
  server::BackupServer& Server() { return *server_; }

  // One backup session; the bytes it put on the wire both ways.
  uint64_t Run(uint32_t job) {
    // The session counters add up across Runs, so the result is the difference from this starting
    // value.
    const uint64_t before = session().bytes_sent + session().bytes_received;
    if (run_exchange(g(), session(), OP_LOGIN) != RESULT_OK || !def_->LoadId()) std::abort();
    TBackupThread th(def_.get());
    th.Operation = job;
    th.Session.Operation = job;
    th.Session.current_def_id = def_->current_def_id;
    // A full job first starts a backup of Type 1; every job then starts an increment.
    if (job == JOB_FULL) {
      th.Session.current_backup.Type = 1;
      if (!th.RunOperation(true, OP_START_BACKUP)) std::abort();
    }
    if (!th.RunOperation(true, OP_START_INCREMENT)) std::abort();
    th.ProcessItems();
    if (th.RunAborted) std::abort();
    run_exchange(g(), session(), OP_LOGOUT);
    return session().bytes_sent + session().bytes_received - before;
  }

 private:
  std::string dir_, data_dir_;
  Globals globals_;
  SessionState session_;
  JobSlots slots_;
  Services parts_;
  std::unique_ptr<server::BackupServer> server_;
  std::unique_ptr<TBRDef> def_;
};

}  // namespace brisko::bench
