/*
 * Deletion commands are served here: each handler checks the request's length, reads the id and
 * passes serve_deletion a capture-free lambda, which converts to the Deletion function pointer and
 * calls the matching Store method. serve_deletion runs that call and the retiring of freed files
 * inside s.RunWaiting, then answers with an error status or with REPLY_OK followed by the quota
 * record.
 */
#include "server/deletion_ops.h"

#include <string>
#include <vector>

#include "codec/wire.h"
#include "server/server.h"
#include "server/session.h"

namespace brisko::server {

namespace {

// The index no longer names these contents: their files go once that is durable.
// One left behind by a kill is swept at the next start.
void remove_contents(Session& s, const std::vector<uint64_t>& freed) {
  // Each freed id may own several files, so every id's list is appended into one vector, and
  // Retire is called once.
  std::vector<std::string> paths;
  for (uint64_t id : freed) {
    auto files = s.Files().FilesOf(id);
    paths.insert(paths.end(), files.begin(), files.end());
  }
  s.Retire(std::move(paths));
}

using Deletion = bool (*)(Store&, const Account&, uint64_t id, std::vector<uint64_t>*, uint64_t*, uint64_t*);

bool serve_deletion(Session& s, const std::string& what, uint64_t id, Deletion remove) {
  std::vector<uint64_t> freed;
  uint64_t total = 0, used = 0;
  bool ok = false;
  // A false result from RunWaiting means the client is gone, so nothing more is sent. Files are
  // retired only when the index deletion succeeded.
  bool sent = s.RunWaiting([&] {
    ok = remove(s.Index(), s.User(), id, &freed, &total, &used);
    if (ok) remove_contents(s, freed);
  });
  if (!sent) {
    s.Note(what + " " + std::to_string(id) + ": the client is gone");
    return false;
  }
  SessionChannel& ch = s.Channel();
  if (!ok) {
    // The Store's own error text goes into the fault log, while the client gets only
    // REPLY_SERVER_ERROR.
    s.Fault(what + " " + std::to_string(id) + " not deleted: " + s.Index().Error());
    return ch.SendStatus(REPLY_SERVER_ERROR);
  }
  s.Note(what + " " + std::to_string(id) + " deleted, " + std::to_string(freed.size()) + " stored bodies freed");
  uint8_t quota[QUOTA_RECORD_SIZE];
  // The quota record is built with the channel's key from the totals that the Store call filled
  // in.
  build_quota_record(*ch.Key(), total, used, quota);
  return ch.SendStatus(REPLY_OK) && ch.SendRaw(quota, sizeof quota);
}

bool delete_backup(Session& s, const uint8_t* p, size_t len) {
  // A chain id is 8 little-endian bytes. Any other length logs a limited note and returns false,
  // which closes the connection.
  if (len != 8) {
    s.NoteLimited("deletion of a copy of " + std::to_string(len) + " bytes; connection closed");
    return false;
  }
  return serve_deletion(s, "chain", get_u64le(p),
                        [](Store& st, const Account& a, uint64_t id, std::vector<uint64_t>* freed, uint64_t* total,
                           uint64_t* used) { return st.DeleteChain(a.group, a.number, id, freed, total, used); });
}

bool delete_definition(Session& s, const uint8_t* p, size_t len) {
  // A definition id is 4 bytes.
  if (len != 4) {
    s.NoteLimited("deletion of a definition of " + std::to_string(len) + " bytes; connection closed");
    return false;
  }
  return serve_deletion(s, "definition", get_u32le(p),
                        [](Store& st, const Account& a, uint64_t id, std::vector<uint64_t>* freed, uint64_t* total,
                           uint64_t* used) {
                          // The id was widened to uint64_t to fit the shared Deletion signature
                          // and is narrowed back here.
                          return st.DeleteDefinition(a.group, a.number, static_cast<uint32_t>(id), freed, total,
                                                     used);
                        });
}

}  // namespace

void add_deletion_commands(BackupServer& server) {
  server.AddCommand(CMD_DELETE_BACKUP, delete_backup);
  server.AddCommand(CMD_DELETE_DEFINITION, delete_definition);
}

}  // namespace brisko::server
