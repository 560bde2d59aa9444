// A block's analysis on worker threads against the same analysis on the backup
// thread alone: the same lines in the same order, the same actions and files, and a
// cancel between items.
#include <gtest/gtest.h>
#include <librsync.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "backup_fixture.h"
#include "core/log.h"
#include "support/rsync_signature.h"

namespace brisko::test {
namespace {

std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// What an item of the block is and what its analysis must make of it.
// The signatures are in their temporary files, except those kept in memory.
enum class Kind { Same, Differs, Vanished, NoSignature, GarbageSignature, SignatureIsAFolder, DeltaIsAFolder,
                  SignatureLost, New, Folder, SameInMemory, DiffersInMemory };

struct Outcome {
  std::vector<RecordedCall> calls;
  std::vector<TaskEntry> tasks;
  std::vector<std::string> temp_files;  // what is left in tmp/, with contents
};

class BackupAnalysisTest : public BackupTest {
 protected:
  // A block of count items cycling through every kind, the larger files first so
  // that later items end before earlier ones. Files and signatures are made anew.
  void MakeBlock(RecordingBackupThread& t, size_t count) {
    std::filesystem::remove_all(Path("tmp"));
    std::filesystem::remove_all(Data());
    mkdir(Data().c_str(), 0755);
    mkdir(Path("tmp").c_str(), 0700);
    kinds.clear();
    t.Session.EmptyBlock();
    const Kind cycle[] = {Kind::Same, Kind::Differs, Kind::Vanished, Kind::NoSignature, Kind::GarbageSignature,
                          Kind::SignatureIsAFolder, Kind::DeltaIsAFolder, Kind::SignatureLost, Kind::New,
                          Kind::Folder, Kind::SameInMemory, Kind::DiffersInMemory};
    for (size_t i = 0; i < count; ++i) {
      const Kind k = cycle[i % std::size(cycle)];
      kinds.push_back(k);
      const size_t size = i < 4 ? (3u << 20) >> i : 1000 + 700 * i;
      const std::string stored = pattern(size, static_cast<uint32_t>(i));
      const std::string rel = "f" + std::to_string(i) + (k == Kind::Folder ? "/" : "");
      if (k == Kind::Folder) {
        Mkdir(rel);
      } else if (k != Kind::Vanished) {
        std::string now = stored;
        // Only a delta that differs is written to its file.
        if (k == Kind::Differs || k == Kind::DeltaIsAFolder || k == Kind::DiffersInMemory)
          now.replace(size / 2, 5, "CHNG!");
        Write(rel, now);
      }
      // Made anew each round with the same time, so the entries compare.
      const struct timeval when[2] = {{1700000000, 0}, {1700000000, 0}};
      if (k != Kind::Vanished) utimes(Data(rel).c_str(), when);
      t.Session.Block.Add(Data(rel));
      BlockItem& item = t.Session.BlockItems[i];
      format_temp_names(static_cast<int>(i), item);
      item.StoredSize = static_cast<uint32_t>(stored.size());
      item.Answer = k == Kind::New ? REPLY_NO_COPY : k == Kind::Folder ? REPLY_DIRECTORY : REPLY_OK;
      if (k == Kind::New) item.Task->Action = ACTION_FULL;
      if (k == Kind::Folder) item.Task->Action = ACTION_DIRECTORY;
      if (k == Kind::SignatureLost) item.Task->Action = ACTION_OPEN_ERROR;  // as op 30 leaves it
      if (item.Answer != REPLY_OK) continue;
      item.SignatureInFile = k != Kind::SameInMemory && k != Kind::DiffersInMemory;
      if (!item.SignatureInFile) {
        const std::string sig = signature_of(stored);
        item.Signature.assign(sig.begin(), sig.end());
        continue;
      }
      if (k == Kind::NoSignature) continue;
      if (k == Kind::SignatureIsAFolder)
        mkdir(Path(item.SigName).c_str(), 0700);
      else
        write_file(Path(item.SigName), k == Kind::GarbageSignature ? "not a signature" : signature_of(stored));
      if (k == Kind::DeltaIsAFolder) mkdir(Path(item.DltName).c_str(), 0700);
    }
  }

  Outcome Analyze(size_t threads, size_t count) {
    rec.Clear();
    RecordingBackupThread t(def.get());
    t.AnalysisThreads = threads;
    MakeBlock(t, count);
    t.AnalyzeAnswers();
    Outcome o;
    // The status window's calls only: the definition's own set-up may add others.
    for (const RecordedCall& c : rec.Calls())
      if (c.kind == "status" || c.kind == "tail") o.calls.push_back(c);
    for (size_t i = 0; i < count; ++i) o.tasks.push_back(*t.Session.BlockItems[i].Task);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path("tmp"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      const std::string p = Path("tmp/" + n);
      o.temp_files.push_back(n + ":" + (std::filesystem::is_directory(p) ? "folder" : read_file(p)));
    }
    return o;
  }

  std::vector<Kind> kinds;
};

std::string listing(const std::vector<RecordedCall>& calls) {
  std::string out;
  for (const RecordedCall& c : calls) out += c.kind + " " + c.text + "\n";
  return out;
}

void expect_same(const Outcome& a, const Outcome& b, const std::string& what) {
  ASSERT_EQ(a.calls.size(), b.calls.size()) << what << "\n" << listing(a.calls) << "---\n" << listing(b.calls);
  for (size_t i = 0; i < a.calls.size(); ++i) {
    EXPECT_EQ(a.calls[i].kind, b.calls[i].kind) << what << " call " << i;
    EXPECT_EQ(a.calls[i].text, b.calls[i].text) << what << " call " << i;
    EXPECT_EQ(a.calls[i].colour, b.calls[i].colour) << what << " call " << i;
  }
  ASSERT_EQ(a.tasks.size(), b.tasks.size());
  for (size_t i = 0; i < a.tasks.size(); ++i) {
    EXPECT_EQ(a.tasks[i].Action, b.tasks[i].Action) << what << " item " << i;
    EXPECT_EQ(a.tasks[i].Attributes, b.tasks[i].Attributes) << what << " item " << i;
    EXPECT_EQ(a.tasks[i].Time, b.tasks[i].Time) << what << " item " << i;
  }
  EXPECT_EQ(a.temp_files, b.temp_files) << what;
}

TEST_F(BackupAnalysisTest, WorkersShowWhatTheBackupThreadAloneShows) {
  const size_t count = MAX_BLOCK_NAMES;
  const Outcome serial = Analyze(0, count);

  // The serial analysis itself decides each kind as it always has.
  const std::map<Kind, uint8_t> action = {
      {Kind::Same, ACTION_IDENTICAL},        {Kind::Differs, ACTION_DELTA},
      {Kind::Vanished, ACTION_OPEN_ERROR},   {Kind::NoSignature, ACTION_OPEN_ERROR},
      {Kind::GarbageSignature, ACTION_ERROR}, {Kind::SignatureIsAFolder, ACTION_ERROR},
      {Kind::DeltaIsAFolder, ACTION_OPEN_ERROR}, {Kind::SignatureLost, ACTION_OPEN_ERROR},
      {Kind::New, ACTION_FULL},              {Kind::Folder, ACTION_DIRECTORY},
      {Kind::SameInMemory, ACTION_IDENTICAL}, {Kind::DiffersInMemory, ACTION_DELTA}};
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(serial.tasks[i].Action, action.at(kinds[i])) << "item " << i;
  const std::string text = rec.StatusText();
  for (const char* want : {"[Error abriendo el fichero de firmas 'tmp/3.sig'", "[Error abriendo el fichero delta 'tmp/6.dlt'",
                           "[Error abriendo el fichero base '", "ERROR: rs_loadsig_file()", "[No se pudo obtener atributos]"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
  EXPECT_EQ(serial.calls.back().text, " OK");

  // Many threads, and as many times as it takes to see items end out of order.
  for (size_t threads : {1, 3, 8, 8, 8, 64}) expect_same(serial, Analyze(threads, count), std::to_string(threads) + " threads");
}

// Whether the file is read within 30 s of the call, by its inotify event.
class ReadWatch {
 public:
  explicit ReadWatch(const std::string& path) : fd_(inotify_init1(IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_ACCESS);
  }
  ~ReadWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool Read() {
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && poll(&p, 1, 30000) == 1;
  }

 private:
  int fd_;
};

TEST_F(BackupAnalysisTest, AnItemIsComparedWhileTheServerStillAnswersTheNextOnes) {
  const std::string stored = pattern(50000, 1);
  for (const char* name : {"a.txt", "b.txt"}) {
    Write(name, stored);
    Item(Data(name));
    peer->stored[Data(name)] = stored;
  }
  // The walk only opens the files; their first read is the comparison.
  ReadWatch first(Data("a.txt"));
  bool read_before_second_answer = false;
  peer->before_answer = [&](size_t i) {
    if (i == 1) read_before_second_answer = first.Read();
  };
  FullBackup();
  EXPECT_TRUE(read_before_second_answer);
  EXPECT_EQ(Task(Data("a.txt"))->action, ACTION_IDENTICAL);
  EXPECT_EQ(Task(Data("b.txt"))->action, ACTION_IDENTICAL);
}

// Stops the backup thread when a given line is shown.
class CancellingRecorder : public Recorder {
 public:
  void StatusInsert(const std::string& prefix, const std::string& text, TColor colour) override {
    Recorder::StatusInsert(prefix, text, colour);
    if (thread && text.find(needle) != std::string::npos) thread->Terminate();
  }
  TBackupThread* thread = nullptr;
  std::string needle;
};

TEST_F(BackupAnalysisTest, ACancelBetweenItemsShowsNoLaterItemAndEndsTheAnalysis) {
  CancellingRecorder cancelling;
  services().ws = &cancelling;
  RecordingBackupThread t(def.get());
  t.AnalysisThreads = 4;
  MakeBlock(t, 30);
  // Item 2 has vanished: its line is the last one shown.
  cancelling.thread = &t;
  cancelling.needle = "/data/f2'";
  t.AnalyzeAnswers();
  services().ws = &rec;

  const std::vector<RecordedCall> calls = cancelling.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls.back().text.find("/data/f2'"), std::string::npos) << calls.back().text;
  for (const RecordedCall& c : calls) {
    EXPECT_EQ(c.text.find("tmp/3.sig"), std::string::npos) << "item 3 came after the cancel";
    EXPECT_NE(c.text, " OK");
  }
  EXPECT_EQ(t.Session.BlockItems[0].Task->Action, ACTION_IDENTICAL);
  EXPECT_EQ(t.Session.BlockItems[1].Task->Action, ACTION_DELTA);
}

}  // namespace
}  // namespace brisko::test
