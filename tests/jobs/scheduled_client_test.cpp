// The real client program, started hidden with a registered definition whose
// one-off run falls due a few seconds later: the copy ends up stored on the server
// without anything being asked of the client.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "codec/sched_time.h"
#include "core/sched_record.h"
#include "server_fixture.h"

extern char** environ;

namespace brisko::test {
namespace {

// Waits that end a test which would otherwise hang; they are never what it checks.
constexpr auto kPatience = std::chrono::seconds(90);

// The client program in the test's program folder, its output in a file; killed
// and reaped when the object goes.
class ClientProgram {
 public:
  ClientProgram(const std::string& folder, const std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0 || s.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
          s.rfind("BRISKO_SHUTDOWN_DRY_RUN=", 0) == 0)
        continue;
      env.push_back(s);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("BRISKO_SHUTDOWN_DRY_RUN=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = folder + "/brisko";
    std::string hidden = "-oculto";  // any argument: start in the background
    std::vector<char*> argv = {program.data(), hidden.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~ClientProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ClientProgram(const ClientProgram&) = delete;
  ClientProgram& operator=(const ClientProgram&) = delete;
  bool Started() const { return pid_ > 0; }
  bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

class ScheduledClientTest : public BackupServerTest {};

TEST_F(ScheduledClientTest, OneOffRunFallsDueAndTheCopyIsStored) {
  ASSERT_EQ(symlink(BRISKO_BIN_DIR "/brisko", Path("brisko").c_str()), 0);
  Write("carta.txt", pattern(70000, 3));
  Write("notas.txt", "notas de la semana\n");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  // A first session registers the definition, so the client queues its schedule.
  Login();
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
  wire_socket().Close();

  // The one-off run, a few seconds from now in local time, a full copy.
  const std::time_t due = std::time(nullptr) + 8;
  std::tm tm{};
  localtime_r(&due, &tm);
  ScheduleRecord schedule;
  schedule.OnceEnabled = 1;
  schedule.OnceDate = date_value({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday});
  schedule.OnceTime = time_value({tm.tm_hour, tm.tm_min, tm.tm_sec});
  schedule.OnceFull = 1;
  ASSERT_EQ(write_schedule_file(def_->SchedPath, schedule), 0);
  const std::string history = def_->BackupsPath;
  ASSERT_EQ(read_file(history), "");

  ClientProgram client(dir, Path("client.log"));
  ASSERT_TRUE(client.Started());
  // The run ends with its record in the history, completed.
  auto until = std::chrono::steady_clock::now() + kPatience;
  BackupRecord record;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < until && client.Running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string raw = read_file(history);
    if (raw.size() < 40) continue;
    record = decode_backup_record(reinterpret_cast<const unsigned char*>(raw.data()));
    done = record.Interrupted == 0 && record.EndStamp != 0;
  }
  ASSERT_TRUE(done) << read_file(Path("client.log"));
  EXPECT_EQ(record.Type, 1);
  // Started by the schedule: not before the run was due.
  const uint64_t due_stamp = static_cast<uint64_t>(tm.tm_year + 1900) * 10000000000ULL +
                             static_cast<uint64_t>(tm.tm_mon + 1) * 100000000ULL + tm.tm_mday * 1000000ULL +
                             tm.tm_hour * 10000ULL + tm.tm_min * 100ULL + static_cast<uint64_t>(tm.tm_sec);
  EXPECT_GE(record.StartStamp, due_stamp);

  auto stored = Stored(record.BackupId);
  ExpectStoredAsLocal(stored, {"carta.txt", "notas.txt"}, {""});
}

}  // namespace
}  // namespace brisko::test
