// The order in which stored data reaches the disk, watched from inside the test
// process: the file-system calls the server makes (sync, rename, unlink) are
// wrapped here, and SQLite's writes go through a shim file system that sees every
// write to the index's log. A power cut can stop the disk at any point, so:
//   - when the log is written (a commit), every body in content/ and its folder
//     entry must already be synced: a recovered index never names a lost body;
//   - a file the index stopped naming is removed only after a sync of the index's
//     log that started once the commit that freed it was in: a recovered index
//     never names a removed file. The test reads the index itself before each log
//     write (so it sees every commit's outcome), each sync of the log and each
//     removal: a file may go once the reading that began the last finished sync no
//     longer named it. Commits that land between that sync and the removal are not
//     the one that freed it.
// And the server syncs only its own files: never the whole file system, which would
// wait for every other writer on the disk.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup_wire.h"
#include "server/content_files.h"
#include "server/deletion_ops.h"
#include "server/server.h"
#include "server/store_pipeline.h"
#include "server_test_support.h"
#include "server_with_accounts.h"
#include "support/eventually.h"
#include "support/fixture.h"

namespace {

// What the wrapped calls have seen, in the order they happened.
struct Watch {
  std::mutex m;
  std::string content_dir;  // set once the server's data folder is known
  std::string temp_dir;     // where bodies are written before their rename
  std::string index_log;    // the index's write-ahead log
  uint64_t step = 0;
  std::map<ino_t, uint64_t> file_synced;    // a file's last sync
  std::map<ino_t, uint64_t> renamed;        // a content file's rename into place
  uint64_t dir_synced = 0;                  // the content folder's last sync
  int whole_syncs = 0;                      // syncs of the whole file system
  int body_syncs_now = 0, body_syncs_peak = 0;  // syncs of files in tmp/ under way
  int body_sync_delay_ms = 0;               // how long each of those takes at least
  brisko::server::Store* index = nullptr;   // the test's own connection to the index
  std::map<std::string, uint64_t> last_named;  // a content file's last reading that named it
  uint64_t sync_covers = 0;                 // the reading that began the last finished sync
  std::set<std::string> faults;
  bool active = false;

  void Fault(const std::string& what) { faults.insert(what); }
};

Watch& watch() {
  static Watch w;
  return w;
}

ino_t inode_of_fd(int fd, bool* is_dir) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  *is_dir = S_ISDIR(st.st_mode);
  return st.st_ino;
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string path_of_fd(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void synced_fd(int fd) {
  Watch& w = watch();
  std::lock_guard<std::mutex> lock(w.m);
  if (!w.active) return;
  bool is_dir = false;
  ino_t ino = inode_of_fd(fd, &is_dir);
  ++w.step;
  if (is_dir && ino == inode_of(w.content_dir)) w.dir_synced = w.step;
  else if (!is_dir) w.file_synced[ino] = w.step;
}

bool in_content(const Watch& w, const char* path) {
  return !w.content_dir.empty() && std::strncmp(path, w.content_dir.c_str(), w.content_dir.size()) == 0;
}

// The content files the committed index names, each in the form it keeps; nullopt
// when the index cannot be read.
std::optional<std::set<std::string>> named_files(brisko::server::Store& index, const std::string& content_dir) {
  auto rows = index.Contents();
  if (!rows) return std::nullopt;
  std::set<std::string> names;
  for (const auto& r : *rows) {
    const std::string body = content_dir + "/" + std::to_string(r.id);
    if (r.base != 0) {
      names.insert(body + ".d");
      continue;
    }
    names.insert(body);
    names.insert(body + ".sig");
  }
  return names;
}

// Reads what the index names now (its own connection sees committed rows only);
// the step of that reading, 0 when not watching. The step is taken before the
// reading, which sees at least what was committed by then.
uint64_t read_index() {
  Watch& w = watch();
  brisko::server::Store* index = nullptr;
  std::string content_dir;
  uint64_t step = 0;
  {
    std::lock_guard<std::mutex> lock(w.m);
    if (!w.active) return 0;
    index = w.index, content_dir = w.content_dir, step = ++w.step;
  }
  auto named = named_files(*index, content_dir);
  std::lock_guard<std::mutex> lock(w.m);
  if (!named) w.Fault("the index could not be read");
  else
    for (const auto& name : *named) w.last_named[name] = std::max(w.last_named[name], step);
  return step;
}

// The log is about to be written: every body in place must be durable with its entry.
void before_log_write() {
  read_index();
  Watch& w = watch();
  std::lock_guard<std::mutex> lock(w.m);
  if (!w.active) return;
  ++w.step;
  for (const auto& name : brisko::test::entries_of(w.content_dir)) {
    // A signature is not the version's bytes: the start-up check removes a cut one.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sig") == 0) continue;
    ino_t ino = inode_of(w.content_dir + "/" + name);
    if (w.file_synced.count(ino) == 0) w.Fault(name + ": its bytes were never synced before a commit");
    else if (w.dir_synced < w.renamed[ino]) w.Fault(name + ": its folder entry was not synced before a commit");
  }
}

}  // namespace

enum class Synced { Other, IndexLog, Body };

Synced kind_of_fd(int fd) {
  Watch& w = watch();
  std::string log, temp;
  {
    std::lock_guard<std::mutex> lock(w.m);
    if (!w.active) return Synced::Other;
    log = w.index_log, temp = w.temp_dir;
  }
  bool is_dir = false;
  const ino_t ino = inode_of_fd(fd, &is_dir);
  if (!is_dir && ino != 0 && ino == inode_of(log)) return Synced::IndexLog;
  const std::string path = path_of_fd(fd);
  return path.compare(0, temp.size() + 1, temp + "/") == 0 ? Synced::Body : Synced::Other;
}

// Syncs fd with sync_call and notes what it covered.
int watched_sync(int fd, int (*sync_call)(int)) {
  Watch& w = watch();
  const Synced kind = kind_of_fd(fd);
  // Whatever this reading saw committed, a sync of the log covers.
  const uint64_t covers = kind == Synced::IndexLog ? read_index() : 0;
  int delay_ms = 0;
  if (kind == Synced::Body) {
    std::lock_guard<std::mutex> lock(w.m);
    w.body_syncs_peak = std::max(w.body_syncs_peak, ++w.body_syncs_now);
    delay_ms = w.body_sync_delay_ms;
  }
  if (delay_ms > 0) ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
  int r = sync_call(fd);
  if (kind == Synced::Body) {
    std::lock_guard<std::mutex> lock(w.m);
    --w.body_syncs_now;
  }
  if (r != 0) return r;
  synced_fd(fd);
  if (kind == Synced::IndexLog) {
    std::lock_guard<std::mutex> lock(w.m);
    w.sync_covers = std::max(w.sync_covers, covers);
  }
  return r;
}

// The wrapped calls. The server's code is linked into this program, so its calls
// come here; each goes on to the C library.
extern "C" int fsync(int fd) { return watched_sync(fd, real<int (*)(int)>("fsync")); }

extern "C" int fdatasync(int fd) { return watched_sync(fd, real<int (*)(int)>("fdatasync")); }

extern "C" int syncfs(int fd) {
  Watch& w = watch();
  {
    std::lock_guard<std::mutex> lock(w.m);
    if (w.active) ++w.whole_syncs;
  }
  return real<int (*)(int)>("syncfs")(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  int r = real<int (*)(const char*, const char*)>("rename")(from, to);
  Watch& w = watch();
  std::lock_guard<std::mutex> lock(w.m);
  if (r == 0 && w.active && in_content(w, to)) w.renamed[inode_of(to)] = ++w.step;
  return r;
}

extern "C" int unlink(const char* path) noexcept {
  read_index();  // a file the index names right now counts too
  Watch& w = watch();
  {
    std::lock_guard<std::mutex> lock(w.m);
    auto named = w.last_named.find(path);
    if (w.active && named != w.last_named.end() && named->second >= w.sync_covers)
      w.Fault(std::string(path) + ": removed before the commit that freed it was synced");
    // Its inode may come back as another file's.
    w.file_synced.erase(inode_of(path));
    w.renamed.erase(inode_of(path));
  }
  return real<int (*)(const char*)>("unlink")(path);
}

namespace {

// A file system that passes everything to the default one and tells of each write
// to a write-ahead log.
struct ShimFile {
  sqlite3_file base;
  bool log;
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_vfs* g_real = nullptr;
sqlite3_io_methods g_methods;

ShimFile* shim(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f); }

int shim_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
  ShimFile* s = shim(f);
  s->log = (flags & SQLITE_OPEN_WAL) != 0;
  int r = g_real->xOpen(g_real, name, s->Real(), flags, out);
  s->base.pMethods = s->Real()->pMethods ? &g_methods : nullptr;
  if (!s->Real()->pMethods) return r;
  // The shim's table mirrors the real one but for close and write.
  static std::once_flag once;
  std::call_once(once, [s] {
    g_methods = *s->Real()->pMethods;
    g_methods.xClose = [](sqlite3_file* f) { return shim(f)->Real()->pMethods->xClose(shim(f)->Real()); };
    g_methods.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
      return shim(f)->Real()->pMethods->xRead(shim(f)->Real(), p, n, at);
    };
    g_methods.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
      if (shim(f)->log) before_log_write();
      return shim(f)->Real()->pMethods->xWrite(shim(f)->Real(), p, n, at);
    };
    g_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
      return shim(f)->Real()->pMethods->xTruncate(shim(f)->Real(), n);
    };
    g_methods.xSync = [](sqlite3_file* f, int flags) {
      return shim(f)->Real()->pMethods->xSync(shim(f)->Real(), flags);
    };
    g_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
      return shim(f)->Real()->pMethods->xFileSize(shim(f)->Real(), n);
    };
    g_methods.xLock = [](sqlite3_file* f, int l) { return shim(f)->Real()->pMethods->xLock(shim(f)->Real(), l); };
    g_methods.xUnlock = [](sqlite3_file* f, int l) { return shim(f)->Real()->pMethods->xUnlock(shim(f)->Real(), l); };
    g_methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return shim(f)->Real()->pMethods->xCheckReservedLock(shim(f)->Real(), r);
    };
    g_methods.xFileControl = [](sqlite3_file* f, int op, void* a) {
      return shim(f)->Real()->pMethods->xFileControl(shim(f)->Real(), op, a);
    };
    g_methods.xSectorSize = [](sqlite3_file* f) { return shim(f)->Real()->pMethods->xSectorSize(shim(f)->Real()); };
    g_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
      return shim(f)->Real()->pMethods->xDeviceCharacteristics(shim(f)->Real());
    };
    g_methods.xShmMap = [](sqlite3_file* f, int i, int size, int extend, void volatile** p) {
      return shim(f)->Real()->pMethods->xShmMap(shim(f)->Real(), i, size, extend, p);
    };
    g_methods.xShmLock = [](sqlite3_file* f, int at, int n, int flags) {
      return shim(f)->Real()->pMethods->xShmLock(shim(f)->Real(), at, n, flags);
    };
    g_methods.xShmBarrier = [](sqlite3_file* f) { shim(f)->Real()->pMethods->xShmBarrier(shim(f)->Real()); };
    g_methods.xShmUnmap = [](sqlite3_file* f, int del) {
      return shim(f)->Real()->pMethods->xShmUnmap(shim(f)->Real(), del);
    };
    g_methods.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
      return shim(f)->Real()->pMethods->xFetch(shim(f)->Real(), at, n, p);
    };
    g_methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
      return shim(f)->Real()->pMethods->xUnfetch(shim(f)->Real(), at, p);
    };
  });
  return r;
}

void install_shim() {
  static sqlite3_vfs vfs;
  if (g_real) return;
  g_real = sqlite3_vfs_find(nullptr);
  vfs = *g_real;
  vfs.zName = "brisko-order-shim";
  vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile;
  vfs.xOpen = shim_open;
  sqlite3_vfs_register(&vfs, 1);
}

}  // namespace

namespace brisko {
namespace {

using test::BackupWire;

class DurabilityOrderTest : public test::ServerWithAccountsTest {
 protected:
  DurabilityOrderTest()
      : ServerWithAccountsTest("brisko-order", test::test_account(5, 50), test::test_account(5, 51)) {
    options_.wait_interval_ms = 5;
  }
  void AddCommands(server::BackupServer& s) override { server::add_deletion_commands(s); }
  void SetUp() override {
    install_shim();
    ServerWithAccountsTest::SetUp();
    Watch& w = watch();
    ASSERT_TRUE(index_.Open(data_, false)) << index_.Error();
    std::lock_guard<std::mutex> lock(w.m);
    w.content_dir = data_ + "/" + server::CONTENT_DIR;
    w.temp_dir = data_ + "/" + server::TEMP_DIR;
    w.index_log = data_ + "/" + server::INDEX_FILE + "-wal";
    w.dir_synced = 0;
    w.whole_syncs = 0;
    w.body_syncs_now = w.body_syncs_peak = 0;
    w.body_sync_delay_ms = 0;
    w.index = &index_;
    w.last_named.clear();
    w.sync_covers = 0;
    w.active = true;
  }
  void TearDown() override {
    {
      Watch& w = watch();
      std::lock_guard<std::mutex> lock(w.m);
      w.active = false;
      w.index = nullptr;
      EXPECT_EQ(w.whole_syncs, 0) << "the whole file system was synced";
    }
    // A sync under way may still read the index: the server's end waits for it.
    ServerWithAccountsTest::TearDown();
  }
  std::set<std::string> Faults() {
    std::lock_guard<std::mutex> lock(watch().m);
    return watch().faults;
  }

  server::Store index_;  // closed once TearDown has stopped the server that reads it
};

TEST_F(DurabilityOrderTest, BodiesAreDurableBeforeTheirRowsAndRemovedOnlyAfterTheirRowsAre) {
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  test::WholeFiles files;
  for (int i = 0; i < 40; ++i) files.push_back({"/f" + std::to_string(i), test::noise(1000 + i * 500, i)});
  const std::string big = test::noise(100'000, 99);
  files.push_back({"/big", big});
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, files));
  EXPECT_EQ(Faults(), std::set<std::string>{});

  // A changed file: its new version whole, the one before it turned into a delta
  // whose replaced body goes.
  const uint64_t before = Versions(backup)["/big"].content;
  ASSERT_NE(w.StartIncrement(def, chain).backup, 0u);
  auto answers = w.SendNames({"/big"});
  ASSERT_EQ(answers.size(), 1u);
  std::string changed = big, delta;
  changed.replace(50'000, 6, "CHANGE");
  ASSERT_EQ(BackupWire::Delta(answers[0].signature, changed, answers[0].stored_size, &delta), 0);
  w.SendTasks({{server::ACTION_DELTA}});
  ASSERT_TRUE(w.SendBody(delta));
  ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);
  EXPECT_TRUE(test::eventually([&] { return ::access(server_->Files().Body(before).c_str(), F_OK) != 0; }));
  EXPECT_EQ(::access(server_->Files().Delta(before).c_str(), F_OK), 0);
  EXPECT_EQ(Faults(), std::set<std::string>{});

  c->SendFrame(server::CMD_DELETE_BACKUP, test::u64_bytes(chain));
  std::optional<uint8_t> status;
  do status = c->ReadStatus();
  while (status == REPLY_WAIT);
  ASSERT_EQ(status, REPLY_OK);
  ASSERT_TRUE(c->ReadField(QUOTA_RECORD_SIZE).has_value());
  EXPECT_TRUE(test::eventually([&] { return test::entries_of(watch().content_dir).empty(); }));
  EXPECT_EQ(Faults(), std::set<std::string>{});
}

// Every new body is synced on its own, a group's side by side, so a group of small
// ones waits about one round of flushes; its folder is synced before the commit;
// the file system as a whole never.
TEST_F(DurabilityOrderTest, EachBodyIsSyncedOnItsOwnSideBySideAndTheFileSystemNever) {
  {
    std::lock_guard<std::mutex> lock(watch().m);
    watch().body_sync_delay_ms = 20;  // long enough for the syncs to overlap
  }
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  test::WholeFiles files;
  for (int i = 0; i < 20; ++i) files.push_back({"/s" + std::to_string(i), test::noise(200 + i * 300, i)});
  files.push_back({"/large", test::noise(2u << 20, 77)});
  // Every body goes before any confirmation is read, as the client sends them.
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.first);
  ASSERT_EQ(w.SendNames(names).size(), files.size());
  w.SendTasks(std::vector<test::Task>(files.size(), {server::ACTION_FULL}));
  for (const auto& f : files) ASSERT_TRUE(w.SendBody(f.second));
  for (const auto& f : files) EXPECT_EQ(w.ReadConfirmation().status, REPLY_OK) << f.first;
  EXPECT_EQ(Faults(), std::set<std::string>{});
  auto versions = Versions(backup);
  Watch& watched = watch();
  std::lock_guard<std::mutex> lock(watched.m);
  for (const auto& f : files) {
    const ino_t ino = inode_of(server_->Files().Body(versions[f.first].content));
    ASSERT_NE(ino, 0u) << f.first;
    EXPECT_EQ(watched.file_synced.count(ino), 1u) << f.first;
  }
  EXPECT_GT(watched.dir_synced, 0u);
  EXPECT_GT(watched.body_syncs_peak, 1);
  EXPECT_EQ(watched.whole_syncs, 0);
}

}  // namespace
}  // namespace brisko
