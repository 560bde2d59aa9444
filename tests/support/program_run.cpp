/*
 * Starts a program with posix_spawn, taking its input from /dev/null and writing its output and
 * errors to files in the scratch folder. It polls for the program's end for up to a minute, kills
 * it if it runs longer, and returns its exit code with both outputs read back.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/fixture.h"

// The child inherits the test's environment.
extern char** environ;

namespace brisko::test {

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& scratch,
                       const std::string& cwd) {
  const std::string out_file = scratch + "/program-stdout.txt";
  const std::string err_file = scratch + "/program-stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // File actions run in order, so the change of folder comes before the opens, and relative output
  // paths resolve inside cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = args;
  // argv[0] is the program path itself, and the list ends with nullptr as exec requires.
  all.insert(all.begin(), program);
  std::vector<char*> argv;
  // These pointers stay valid because all is not changed afterwards.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ProgramRun r;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    // A program that does not end (a client that started instead of answering) is
    // stopped, so the test fails instead of waiting for ever.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int st = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
    // A killed child, a death by signal or a failed wait all give -1. A failed spawn also gives
    // -1, because status keeps its default.
    r.status = done == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = read_file(out_file);
  r.err = read_file(err_file);
  return r;
}

}  // namespace brisko::test
