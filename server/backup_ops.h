#pragma once
// The backup requests of one session: opening a backup (10 a new full copy, 11 a
// backup inside a full copy, 13 continuing one), a block of names (30) answered
// with the stored version's size and signature where there is one, and the
// block's task list (31) with its uploads, each stored whole and confirmed with
// the end stamp and the quota.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/wire.h"
#include "server/session.h"
#include "server/store.h"

namespace brisko {
class WorkerPool;
}  // namespace brisko

namespace brisko::server {

class BodyReceiver;
class GatheredReply;
class InflateSink;
class StorePipeline;

// Threads of a session that store the items of its task lists.
constexpr size_t STORE_WORKERS = 3;
// Threads of a session that decipher its uploads with the session thread.
constexpr size_t DECIPHER_HELPERS = 3;

// Wire commands.
constexpr uint8_t CMD_START_BACKUP = 10;
constexpr uint8_t CMD_START_INCREMENT = 11;
constexpr uint8_t CMD_CONTINUE_BACKUP = 13;
constexpr uint8_t CMD_SEND_NAMES = 30;
constexpr uint8_t CMD_SEND_TASKS = 31;

// Task-list action codes.
constexpr uint8_t ACTION_FULL = 21;
constexpr uint8_t ACTION_DELTA = 22;
constexpr uint8_t ACTION_IDENTICAL = 23;
constexpr uint8_t ACTION_DIRECTORY = 24;

constexpr size_t BLOCK_MAX_NAMES = 64;
constexpr size_t TASK_ENTRY_SIZE = 12;
// A name is a path of at most 259 bytes and its NUL, as the client's buffers hold.
constexpr size_t NAME_MAX_BYTES = 259;
// The client's pieces of a CompressedStream block (its MAX_SOCKET_BLOCK); any
// multiple of 16 cuts the same cipher calls.
constexpr uint32_t SERVER_SOCKET_BLOCK = 8192;

class BackupOps : public SessionOps {
 public:
  explicit BackupOps(Session& session);
  ~BackupOps() override;

  // Serves command when it is one of the backup requests (*handled set). false
  // ends the connection.
  bool Serve(uint8_t command, const uint8_t* payload, size_t len, bool* handled) override;

 private:
  // One name of the last block and what it was answered.
  struct Pending {
    std::string path;
    bool is_dir = false;
    uint8_t answer = 0;
    Store::Version base;  // the version whose signature went out (answer 1)
  };

  bool StartBackup(const uint8_t* p, size_t len);
  bool StartIncrement(const uint8_t* p, size_t len);
  bool ContinueBackup(const uint8_t* p, size_t len);
  bool NameBlock(const uint8_t* p, size_t len);
  // Answers one name through reply, which the caller sends.
  bool AnswerName(Pending& item, GatheredReply& reply);
  bool TaskList(const uint8_t* p, size_t len);
  bool TaskItems(StorePipeline& pipe, const uint8_t* entries);
  // Hands one item to the pipeline, its body read off the wire first. false when
  // the connection is out of step or gone.
  bool Task(StorePipeline& pipe, const Pending& item, uint8_t action, uint32_t attributes, uint32_t mtime);

  // A body read off the wire into sink, or dropped when sink is null. false when
  // the connection is out of step.
  bool ReceiveBody(InflateSink* sink);
  bool Refuse(const std::string& why);
  // Ends the connection without a status after the index failed to open what was
  // asked; false.
  bool Unanswered(const std::string& what);
  // Whether the client still waits for the answer (its connection is open).
  std::function<bool()> ClientWaits();
  bool Garbage(const std::string& what);
  uint64_t QuotaLeft();
  // The index handle that commits the stored versions, apart from the session's
  // own so that the session thread's reads never wait for a commit.
  Store& CommitIndex();

  Session& s_;
  uint32_t def_ = 0;
  uint64_t chain_ = 0;
  uint64_t backup_ = 0;  // 0 until a backup is open in this session
  std::vector<Pending> block_;
  bool block_open_ = false;  // a block answered whose task list has not come
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<BodyReceiver> receiver_;
  std::unique_ptr<Store> commit_index_;
  bool commit_index_failed_ = false;
};

}  // namespace brisko::server
