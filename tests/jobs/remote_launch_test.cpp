// The remote-launch listener over loopback: the request table, the answer after
// the backup, registration of a new definition, silent, slow, early-closing,
// over-long and too many callers, and a port that cannot be bound.
#include "jobs/remote_launch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bdef.h"
#include "core/globals.h"
#include "platform/little_endian.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_job_starter.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

std::string list_record(const std::string& name, uint32_t id) { return name + "\n" + u32le(id) + u32le(3); }

// A loopback caller. Every wait has a generous safety limit so a broken listener
// fails the test instead of hanging it; nothing is asserted about time.
class Caller {
 public:
  explicit Caller(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Caller() { close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes) { return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  void EndWriting() { shutdown(fd_, SHUT_WR); }
  // Whether bytes (or the close) are waiting right now.
  bool Readable() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // Everything the listener sends until it closes.
  std::string ReadToClose() {
    std::string out;
    char buf[256];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return out + "<no close>";
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Where a start of the fake passes: counts the passes and, while shut, holds them
// (a backup that is still running for its waiting caller).
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> l(m_);
    ++passed_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  void WaitPassed(int n) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return passed_ >= n; });
  }
  int Passed() {
    std::lock_guard<std::mutex> l(m_);
    return passed_;
  }
  void Open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Shut() {
    std::lock_guard<std::mutex> l(m_);
    open_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
  int passed_ = 0;
};

class RemoteLaunchTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("etc/bdef").c_str(), 0755);
    starter.on_backup = [this](const BackupJob&) { backups.Pass(); };
  }
  void TearDown() override {
    backups.Open();
    if (listener) listener->Stop();
    listener.reset();
    delete globals->current_bdef;
    globals->current_bdef = nullptr;
    ProgramFolderTest::TearDown();
  }
  // The definitions object over the list as it stands, then the listener.
  void StartListener(int line_timeout_ms = LAUNCH_LINE_TIMEOUT_MS, size_t max_connections = LAUNCH_CONNECTIONS_MAX) {
    auto& v = globals->views;
    globals->current_bdef = new TBRDef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    listener = std::make_unique<RemoteLaunchListener>(
        starter, RemoteLaunchOptions{"127.0.0.1", 0, line_timeout_ms, LAUNCH_LINE_MAX, max_connections});
    ASSERT_TRUE(listener->Start());
  }
  std::string Request(const std::string& bytes) {
    Caller c(listener->Port());
    EXPECT_TRUE(c.Connected());
    c.Send(bytes);
    return c.ReadToClose();
  }
  size_t Count(const std::string& kind) {
    size_t n = 0;
    for (const auto& c : starter.Calls()) n += c == kind;
    return n;
  }
  std::vector<std::string> Lines(TColor colour) {
    std::vector<std::string> out;
    for (const auto& c : rec.Calls("status"))
      if (c.colour == colour) out.push_back(c.text);
    return out;
  }
  bool HasLine(TColor colour, const std::string& text) {
    for (const auto& l : Lines(colour))
      if (l == text) return true;
    return false;
  }

  FakeJobStarter starter;
  Gate backups;
  std::unique_ptr<RemoteLaunchListener> listener;
};

TEST_F(RemoteLaunchTest, RequestTable) {
  write_file(Path("etc/bdef/bdef"), list_record("x", 7) + list_record("Copia diaria", 9));
  StartListener();
  const std::string long_name(LAUNCH_LINE_MAX, 'n');
  struct Case {
    std::string line;
    std::string answer;
    int backups;  // starts made for it
  } cases[] = {
      {"LB|A|C|x", "OK", 1},  // the shortest valid line
      {"LB|A|C|", "E1", 0},
      {"", "E1", 0},
      {"LB", "E1", 0},
      {"lb|A|C|x", "E2", 0},
      {"LB-A|C|x", "E2", 0},
      {"LB|X|C|x", "E3", 0},
      {"LB|A-C|x", "E3", 0},
      {"LB|a|C|x", "E3", 0},
      {"LB|A|F|x", "E4", 0},
      {"LB|A|C-x", "E4", 0},
      {"LB|A|C|x ", "E5", 0},  // a trailing blank is part of the name
      {"LB|A|C|X", "E5", 0},   // names are case-sensitive
      {"LB|A|C|nadie", "E5", 0},
      {"LB|A|I|Copia diaria", "OK", 1},
      {"LB|A|C|" + long_name, "E5", 0},  // longer than the longest line
  };
  for (const auto& c : cases) {
    int before = backups.Passed();
    EXPECT_EQ(Request(c.line + "\r\n"), c.answer + "\r\n") << "line: " << c.line.substr(0, 40);
    // Mode A answers first and starts then; a refusal has started nothing by its answer.
    backups.WaitPassed(before + c.backups);
    EXPECT_EQ(backups.Passed(), before + c.backups) << "line: " << c.line.substr(0, 40);
  }
  EXPECT_EQ(Count("sync"), 0u);
  EXPECT_TRUE(HasLine(clRed, "[Error: E3]"));
  listener->Stop();
  ASSERT_EQ(starter.backups.size(), 2u);
  EXPECT_EQ(starter.backups[1].SelectDefId, 9u);
}

TEST_F(RemoteLaunchTest, LineOfExactlyTheLongestLengthIsRead) {
  std::string name(LAUNCH_LINE_MAX - 7, 'n');
  write_file(Path("etc/bdef/bdef"), list_record("x", 7) + list_record(std::string(100, 'n'), 8));
  StartListener();
  // Well formed and within the limit: only the unknown name refuses it.
  EXPECT_EQ(Request("LB|A|C|" + name + "\r\n"), "E5\r\n");
  EXPECT_EQ(Request("LB|A|C|" + name + "n\r\n"), "E5\r\n");
  // An over-long line is answered without waiting for its end.
  Caller c(listener->Port());
  c.Send("LB|A|C|" + std::string(2 * LAUNCH_LINE_MAX, 'n'));
  EXPECT_EQ(c.ReadToClose(), "E5\r\n");
  // The longest name a definition can have is found.
  EXPECT_EQ(Request("LB|S|C|" + std::string(100, 'n') + "\r\n"), "OK\r\n");
}

TEST_F(RemoteLaunchTest, LaunchAsksForTheDefinitionWithTheListenersRules) {
  write_file(Path("etc/bdef/bdef"), list_record("x", 7));
  StartListener();
  ASSERT_EQ(Request("LB|S|I|x\r\n"), "OK\r\n");
  ASSERT_EQ(Request("LB|S|C|x\r\n"), "OK\r\n");
  ASSERT_EQ(starter.backups.size(), 2u);
  EXPECT_EQ(starter.backups[0].Operation, JOB_INCREMENTAL);
  EXPECT_EQ(starter.backups[1].Operation, JOB_FULL);
  for (const auto& job : starter.backups) {
    EXPECT_TRUE(job.SelectDefinition);
    EXPECT_EQ(job.SelectDefId, 7u);
    EXPECT_TRUE(job.FullWithoutHistory);
    EXPECT_TRUE(job.ContinueWhenResumable);
    EXPECT_TRUE(job.WaitForEnd) << "mode S would answer before the backup ends";
  }
}

TEST_F(RemoteLaunchTest, ModeSAnswersOnlyWhenTheBackupHasEnded) {
  write_file(Path("etc/bdef/bdef"), list_record("x", 7));
  StartListener();
  backups.Shut();
  Caller c(listener->Port());
  ASSERT_TRUE(c.Send("LB|S|C|x\r\n"));
  backups.WaitPassed(1);
  EXPECT_FALSE(c.Readable()) << "answered while the backup runs";
  EXPECT_EQ(rec.Calls("show").size(), 1u) << "the live log comes to the front as the backup starts";
  backups.Open();
  EXPECT_EQ(c.ReadToClose(), "OK\r\n");
}

TEST_F(RemoteLaunchTest, ModeAAnswersBeforeTheBackupEnds) {
  write_file(Path("etc/bdef/bdef"), list_record("x", 7));
  StartListener();
  backups.Shut();
  Caller c(listener->Port());
  ASSERT_TRUE(c.Send("LB|A|C|x\r\n"));
  EXPECT_EQ(c.ReadToClose(), "OK\r\n");
  backups.WaitPassed(1);
  backups.Open();
}

TEST_F(RemoteLaunchTest, BackupThatCannotStartStillAnswersOK) {
  write_file(Path("etc/bdef/bdef"), list_record("x", 7));
  StartListener();
  starter.accept = false;
  EXPECT_EQ(Request("LB|S|C|x\r\n"), "OK\r\n");
  EXPECT_TRUE(HasLine(clRed, "Error, no se pudo iniciar la copia de la definición 'x'."));
  EXPECT_TRUE(rec.Calls("show").empty());
}

TEST_F(RemoteLaunchTest, NewDefinitionIsRegisteredFirst) {
  write_file(Path("etc/bdef/bdef"), list_record("nueva", 0));
  StartListener();
  // The "server" gives the definition its id at the first login.
  starter.on_sync = [this](const ScheduleSyncJob&) { write_file(Path("etc/bdef/bdef"), list_record("nueva", 12)); };
  EXPECT_EQ(Request("LB|S|C|nueva\r\n"), "OK\r\n");
  ASSERT_EQ(starter.syncs.size(), 1u);
  EXPECT_TRUE(starter.syncs[0].WaitForEnd);
  ASSERT_EQ(starter.backups.size(), 1u);
  EXPECT_EQ(starter.backups[0].SelectDefId, 12u);
}

TEST_F(RemoteLaunchTest, DefinitionTheServerNeverRegistersIsE5AfterTwoTries) {
  write_file(Path("etc/bdef/bdef"), list_record("nueva", 0));
  StartListener();
  EXPECT_EQ(Request("LB|S|C|nueva\r\n"), "E5\r\n");
  EXPECT_EQ(Count("sync"), 2u);
  EXPECT_EQ(Count("backup"), 0u);
  // A registration run that cannot even start is not tried twice.
  starter.accept = false;
  EXPECT_EQ(Request("LB|S|C|nueva\r\n"), "E5\r\n");
  EXPECT_EQ(Count("sync"), 3u);
}

TEST_F(RemoteLaunchTest, DefinitionListMissingOrUnreadableIsE5) {
  StartListener();
  EXPECT_EQ(Request("LB|A|C|x\r\n"), "E5\r\n");
  EXPECT_TRUE(Lines(clRed) == std::vector<std::string>{"[Error: E5]"}) << "a missing list is no file error";
  mkdir(Path("etc/bdef/bdef").c_str(), 0755);  // a folder where the list should be
  EXPECT_EQ(Request("LB|A|C|x\r\n"), "E5\r\n");
  bool file_error = false;
  for (const auto& l : Lines(clRed)) file_error = file_error || l.find("etc/bdef/bdef") != std::string::npos;
  EXPECT_TRUE(file_error);
}

TEST_F(RemoteLaunchTest, HandEditedNameThatNamesNoFilesIsE5) {
  write_file(Path("etc/bdef/bdef"), list_record("../x", 7));
  StartListener();
  EXPECT_EQ(Request("LB|S|C|../x\r\n"), "E5\r\n");
  EXPECT_EQ(Count("backup"), 0u);
}

TEST_F(RemoteLaunchTest, SilentCallerIsClosedWithoutAnswer) {
  write_file(Path("etc/bdef/bdef"), list_record("x", 7));
  StartListener(100);
  Caller c(listener->Port());
  EXPECT_EQ(c.ReadToClose(), "");
  listener->Stop();
  EXPECT_TRUE(HasLine(clRed, "[Error, tiempo de espera agotado]"));
  EXPECT_TRUE(starter.Calls().empty());
}

TEST_F(RemoteLaunchTest, TimeCountsFromTheConnectionNotFromTheLastByte) {
  write_file(Path("etc/bdef/bdef"), list_record("x", 7));
  StartListener(200);
  Caller c(listener->Port());
  // One byte at a time, never a line end: a wait restarted by every byte would
  // keep the connection open for as long as the bytes come.
  bool closed = false;
  for (int i = 0; i < 400 && !closed; ++i) {
    if (c.Readable()) {
      closed = true;
      break;
    }
    c.Send("L");
    usleep(20000);
  }
  ASSERT_TRUE(closed);
  EXPECT_EQ(c.ReadToClose(), "");
  listener->Stop();
  EXPECT_TRUE(HasLine(clRed, "[Error, tiempo de espera agotado]"));
}

// Silent callers over the cap: each new one closes the oldest that has not sent
// its line, unanswered, with a red line at most once a minute. A caller whose line
// has come (waiting for its backup) is never the one to go, and a launch is
// answered while silent callers fill every other place.
TEST_F(RemoteLaunchTest, CallersOverTheCapCloseTheOldestSilentOneWithARedLineAMinute) {
  FakeClock clock(1700000000);
  write_file(Path("etc/bdef/bdef"), list_record("x", 7));
  StartListener(30000, 3);
  backups.Shut();
  Caller waiting(listener->Port());
  ASSERT_TRUE(waiting.Send("LB|S|C|x\r\n"));
  backups.WaitPassed(1);
  std::vector<std::unique_ptr<Caller>> idle;
  for (int i = 0; i < 2; ++i) idle.push_back(std::make_unique<Caller>(listener->Port()));
  ASSERT_TRUE(eventually([&] { return rec.StatusCount("Conexión entrante ... ") == 3; }));

  const std::string line = "Error, demasiadas conexiones entrantes a la vez (máximo 3): ";
  auto refusals = [&] {
    std::vector<std::string> out;
    for (const auto& l : Lines(clRed))
      if (l.rfind(line, 0) == 0) out.push_back(l);
    return out;
  };
  for (size_t i = 0; i < 5; ++i) {
    idle.push_back(std::make_unique<Caller>(listener->Port()));
    EXPECT_EQ(idle[i]->ReadToClose(), "") << "the oldest silent caller is closed, unanswered";
  }
  EXPECT_EQ(refusals(), std::vector<std::string>{line + "1 cerradas sin atender."}) << "one line a minute";
  clock.Advance(std::chrono::seconds(LAUNCH_REFUSAL_LINE_SECONDS));
  idle.push_back(std::make_unique<Caller>(listener->Port()));
  EXPECT_EQ(idle[5]->ReadToClose(), "");
  const std::vector<std::string> said = {line + "1 cerradas sin atender.", line + "5 cerradas sin atender."};
  EXPECT_TRUE(eventually([&] { return refusals() == said; })) << ::testing::PrintToString(refusals());
  EXPECT_TRUE(HasLine(clRed, "[Error, conexión cerrada para atender otra]"));

  EXPECT_EQ(Request("LB|A|C|x\r\n"), "OK\r\n");
  backups.Open();
  EXPECT_EQ(waiting.ReadToClose(), "OK\r\n") << "the caller whose line had come was served to its end";
}

// A caller that keeps more silent connections open than the cap, opening again
// each one closed, keeps no launch out.
TEST_F(RemoteLaunchTest, IdleConnectionsOpenedAgainAndAgainKeepNoLaunchOut) {
  write_file(Path("etc/bdef/bdef"), list_record("x", 7));
  StartListener(30000, 3);
  std::atomic<bool> stop{false};
  std::thread idler([&] {
    std::vector<std::unique_ptr<Caller>> held;
    for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<Caller>(listener->Port()));
    for (int round = 0; round < 20000 && !stop; ++round) {
      for (auto& c : held)
        if (c->Readable()) c = std::make_unique<Caller>(listener->Port());
      usleep(1000);
    }
  });
  ASSERT_TRUE(eventually([&] { return rec.StatusCount("Conexión entrante ... ") >= 3; }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Request("LB|A|C|x\r\n"), "OK\r\n") << "launch " << i;
  stop = true;
  idler.join();
  EXPECT_EQ(Count("backup"), 5u);
}

TEST_F(RemoteLaunchTest, CallerThatClosesEarlyGetsNothingAndStartsNothing) {
  write_file(Path("etc/bdef/bdef"), list_record("x", 7));
  StartListener();
  Caller c(listener->Port());
  c.Send("LB|A|C|x");  // no line end
  c.EndWriting();
  EXPECT_EQ(c.ReadToClose(), "");
  listener->Stop();
  EXPECT_TRUE(starter.Calls().empty());
  EXPECT_FALSE(HasLine(clRed, "[Error, tiempo de espera agotado]"));
}

TEST_F(RemoteLaunchTest, PortInUseIsReportedAndNothingElseHappens) {
  StartListener();
  RemoteLaunchListener second(starter, {"127.0.0.1", listener->Port(), LAUNCH_LINE_TIMEOUT_MS, LAUNCH_LINE_MAX});
  EXPECT_FALSE(second.Start());
  bool reported = false;
  for (const auto& l : Lines(clRed)) reported = reported || l.find(std::to_string(listener->Port())) != std::string::npos;
  EXPECT_TRUE(reported);
  // The first one still serves.
  EXPECT_EQ(Request("LB|A|C|x\r\n"), "E5\r\n");
}

TEST(LaunchRequest, FieldsOfAWellFormedLine) {
  LaunchRequest r;
  EXPECT_EQ(check_launch_request("LB|S|I|Copia | con barras", r), "");
  EXPECT_EQ(r.mode, 'S');
  EXPECT_EQ(r.type, 'I');
  EXPECT_EQ(r.name, "Copia | con barras");
}

}  // namespace
}  // namespace brisko::test
