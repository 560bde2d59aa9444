#pragma once
// A scripted backup server on loopback for the backup job tests: logs the client in,
// answers the opening of a backup, the blocks of names and the task lists, keeps
// what it is sent, and lets a test change any answer.
#include <librsync.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/wire.h"
#include "support/scripted_peer.h"
#include "support/wire_vectors.h"

namespace brisko::test {

// One task of a task list as the server saw it, with the body that followed.
struct SeenTask {
  std::string path;
  uint8_t action = 0;
  uint32_t attributes = 0;
  uint32_t time = 0;
  std::string body;  // inflated whole file or delta
};

class BackupPeer {
 public:
  ~BackupPeer() { Join(); }
  BackupPeer() = default;
  BackupPeer(const BackupPeer&) = delete;
  BackupPeer& operator=(const BackupPeer&) = delete;
  int Port() const { return peer_.Port(); }

  // Answers of the script; a test changes them before Start.
  std::map<std::string, std::string> stored;  // path -> stored version: answer 1 with its signature
  std::set<std::string> in_backup;            // answer 9
  std::map<std::string, std::string> damaged_signature;  // sent in place of the stored version's signature
  std::map<std::string, uint8_t> answer;      // any other answer byte for a path
  std::map<std::string, std::vector<uint8_t>> confirm;  // statuses sent before the final one
  std::map<std::string, uint8_t> final_status;          // instead of 1
  // A confirmation whose status byte is damaged: this byte goes in place of the 1,
  // with the stamp and quota still after it. Used once.
  std::map<std::string, uint8_t> damaged_status;
  // A confirmation whose end stamp is damaged: this goes in its place. Used once.
  std::map<std::string, uint64_t> damaged_stamp;
  uint32_t saturate_size_of_stored = 0;               // a StoredSize to send instead of the true one
  std::map<uint8_t, uint8_t> refuse;                  // a status other than 1 for an opening command or 70
  uint64_t chain_id = 77;                             // op 10's answer
  uint64_t backup_id = 5;                             // op 11's answer, with its start stamp
  uint64_t start_stamp = 20261212110000ull;
  uint64_t quota_total = 1ull << 40;
  uint64_t quota_used = 0;
  bool quota_grows_by_body = false;
  // Called after each block's task list is handled, and before a block of names is
  // answered (the peer thread).
  std::function<void()> after_task_list;
  std::function<void(const std::vector<std::string>&)> before_answers;
  // Called before the answer to name i of a block (the peer thread).
  std::function<void(size_t i)> before_answer;
  // Called before each body is read (the peer thread); false drops the connection
  // there, as a server that fails in the middle of a task list.
  std::function<bool(const std::string& path)> before_body;
  // The second answer of the login (REPLY_OK lets the client in).
  uint8_t login_answer = REPLY_OK;
  // Whether to drop the connection when this command arrives in this session
  // (counted from 0), as a server that fails mid-exchange.
  std::function<bool(int session, uint8_t command)> drop;

  // What the client sent.
  std::vector<std::vector<std::string>> blocks;
  std::vector<SeenTask> tasks;
  std::vector<uint8_t> commands;
  std::vector<std::vector<uint8_t>> session_commands;  // the same, per session
  Bytes start_payload;  // of op 10, 11 or 13, the last one
  std::map<uint8_t, Bytes> opening_payloads;  // the last one of each of ops 10, 11 and 13
  int keepalives = 0;
  // The configuration copy (70 and 71), answered apart from the commands above
  // (drop still sees them): each file's name and body, in order.
  int config_begins = 0;
  std::vector<std::pair<std::string, std::string>> config_files;

  // Serves this many sessions, one connection after the other.
  void Start(int sessions = 1) {
    Join();
    driver_ = std::thread([this, sessions] {
      for (int i = 0; i < sessions; ++i) {
        session_commands.emplace_back();
        peer_.Run([this, i](PeerConn& c) {
          PeerSession ps(c, wire::kKeyTextA);
          if (!ps.ServeLogin(REPLY_OK, login_answer, quota_total, quota_used)) return;
          if (login_answer != REPLY_OK) return;
          key_ = ps.session;
          ps_ = &ps;
          session_ = i;
          Serve(ps);
          ps_ = nullptr;
        });
        peer_.Join();
      }
    });
  }
  void Join() {
    if (driver_.joinable()) driver_.join();
    peer_.Join();
  }

 private:
  void Field(PeerConn& c, Bytes b) {
    pc1_encrypt_field(key_, b.data(), b.size());
    c.Write(b);
  }
  void Status(PeerConn& c, uint8_t s) { Field(c, {s}); }
  void U64(PeerConn& c, uint64_t v) {
    Bytes b(8);
    put_u64le(b.data(), v);
    Field(c, b);
  }

  // Made in memory, so a file-size limit set for the client never touches it.
  void SendSignature(PeerConn& c, const std::string& content, const std::string* damaged) {
    std::string padded = content.empty() ? std::string(1, '\0') : content;
    FILE* in = fmemopen(padded.data(), content.empty() ? 0 : padded.size(), "rb");
    char* sig_data = nullptr;
    size_t sig_size = 0;
    FILE* sig = open_memstream(&sig_data, &sig_size);
    if (damaged)
      std::fwrite(damaged->data(), 1, damaged->size(), sig);
    else
      rs_sig_file(in, sig, 2048, 8, RS_MD4_SIG_MAGIC, nullptr);
    std::fclose(in);
    std::fclose(sig);
    Bytes size(4);
    put_u32le(size.data(), saturate_size_of_stored ? saturate_size_of_stored : static_cast<uint32_t>(content.size()));
    Field(c, size);
    // The EncryptedFile: Size by one PC1 call, then pieces of at most 8192 bytes.
    Bytes head(4);
    put_u32le(head.data(), static_cast<uint32_t>(sig_size));
    Field(c, head);
    for (size_t off = 0; off < sig_size;) {
      size_t n = std::min<size_t>(8192, sig_size - off);
      encrypt_piece(key_, reinterpret_cast<uint8_t*>(sig_data) + off, cipher_, n);
      c.Write(cipher_, n);
      off += n;
    }
    std::free(sig_data);
  }

  void Names(PeerConn& c, const Bytes& payload) {
    uint32_t n = get_u32le(payload.data());
    std::vector<std::string> names;
    const char* p = reinterpret_cast<const char*>(payload.data() + 4);
    for (uint32_t i = 0; i < n; ++i) {
      names.emplace_back(p);
      p += names.back().size() + 1;
    }
    blocks.push_back(names);
    if (before_answers) before_answers(names);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (before_answer) before_answer(i);
      if (answer.count(name)) {
        Status(c, answer[name]);
      } else if (in_backup.count(name)) {
        Status(c, REPLY_IN_BACKUP);
      } else if (!name.empty() && name.back() == '/') {
        Status(c, REPLY_DIRECTORY);
      } else if (stored.count(name)) {
        Status(c, REPLY_OK);
        SendSignature(c, stored[name], damaged_signature.count(name) ? &damaged_signature[name] : nullptr);
      } else {
        Status(c, REPLY_NO_COPY);
      }
    }
  }

  bool Tasks(PeerConn& c, const Bytes& payload) {
    const auto& names = blocks.back();
    for (size_t i = 0; i * TASK_ENTRY_SIZE_ < payload.size() && i < names.size(); ++i) {
      SeenTask t;
      t.path = names[i];
      t.action = payload[i * TASK_ENTRY_SIZE_];
      t.attributes = get_u32le(payload.data() + i * TASK_ENTRY_SIZE_ + 4);
      t.time = get_u32le(payload.data() + i * TASK_ENTRY_SIZE_ + 8);
      tasks.push_back(t);
    }
    for (size_t i = tasks.size() - std::min(tasks.size(), names.size()); i < tasks.size(); ++i) {
      SeenTask& t = tasks[i];
      if (t.action == 21 || t.action == 22) {
        if (before_body && !before_body(t.path)) return false;
        char* data = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&data, &size);
        bool ok = ps_->RecvCompressed(out).ok();
        std::fclose(out);
        t.body.assign(data, size);
        std::free(data);
        if (!ok) return false;
      } else if (t.action != 23 && t.action != 24) {
        continue;
      }
      for (uint8_t s : confirm[t.path]) Status(c, s);
      uint8_t last = final_status.count(t.path) ? final_status[t.path] : REPLY_OK;
      if (last == REPLY_OK && damaged_status.count(t.path)) {
        Status(c, damaged_status[t.path]);
        damaged_status.erase(t.path);
      } else {
        Status(c, last);
        if (last != REPLY_OK) continue;
      }
      if (damaged_stamp.count(t.path)) {
        U64(c, damaged_stamp[t.path]);
        damaged_stamp.erase(t.path);
      } else {
        U64(c, 20261212120000ull + i % 60);  // seconds that name a real moment
      }
      if (quota_grows_by_body) quota_used += t.body.size();
      uint8_t q[QUOTA_RECORD_SIZE];
      build_quota_record(key_, quota_total, quota_used, q);
      c.Write(q, sizeof q);
    }
    if (after_task_list) after_task_list();
    return true;
  }

  bool Config(PeerConn& c, const Frame& f) {
    if (refuse.count(f.command)) {
      Status(c, refuse[f.command]);
      return true;
    }
    Status(c, 1);
    if (f.command == 70) {
      ++config_begins;
      return true;
    }
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    bool ok = ps_->RecvCompressed(out).ok();
    std::fclose(out);
    std::string name(f.payload.begin(), f.payload.end());
    config_files.emplace_back(name.c_str(), std::string(data, size));
    std::free(data);
    return ok;
  }

  void Serve(PeerSession& ps) {
    PeerConn& c = ps.Conn();
    for (;;) {
      auto f = ps.ReadFrame(20000);
      if (!f) return;
      if (f->command == KEEPALIVE_COMMAND) {
        ++keepalives;
        continue;
      }
      if (f->command == 70 || f->command == 71) {
        if (drop && drop(session_, f->command)) return;
        if (!Config(c, *f)) return;
        continue;
      }
      commands.push_back(f->command);
      session_commands.back().push_back(f->command);
      if (drop && drop(session_, f->command)) return;
      const Bytes& payload = f->payload;
      switch (f->command) {
        case 10:
          start_payload = opening_payloads[f->command] = payload;
          if (refuse.count(10)) {
            Status(c, refuse[10]);
            break;
          }
          Status(c, 1);
          U64(c, chain_id);
          break;
        case 11: {
          start_payload = opening_payloads[f->command] = payload;
          if (refuse.count(11)) {
            Status(c, refuse[11]);
            break;
          }
          Status(c, 1);
          Bytes b(16);
          put_u64le(b.data(), backup_id);
          put_u64le(b.data() + 8, start_stamp);
          Field(c, b);
          break;
        }
        case 13:
          start_payload = opening_payloads[f->command] = payload;
          if (refuse.count(13)) {
            Status(c, refuse[13]);
            break;
          }
          Status(c, 1);
          break;
        case 30:
          Names(c, payload);
          break;
        case 31:
          if (!Tasks(c, payload)) return;
          break;
        case 6:
        case 12: {
          // A deletion: done, with the quota.
          Status(c, 1);
          uint8_t q[QUOTA_RECORD_SIZE];
          build_quota_record(key_, quota_total, quota_used, q);
          c.Write(q, sizeof q);
          break;
        }
        default:
          return;
      }
    }
  }

  ScriptedPeer peer_;
  std::thread driver_;
  int session_ = 0;
  PeerSession* ps_ = nullptr;
  static constexpr size_t TASK_ENTRY_SIZE_ = 12;
  KeyContext key_;
  uint8_t cipher_[8192];
};

}  // namespace brisko::test
