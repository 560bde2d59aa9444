/*
 * Starts a child with posix_spawn or posix_spawnp and waits for it; SpawnActions sets up the
 * child's descriptors, session and signals. run_program passes argv straight through, while
 * run_shell puts the command line behind /bin/sh -c.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace brisko {

namespace {

struct SpawnActions {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnActions() {
    posix_spawn_file_actions_init(&fa);
    // stdout opens /dev/null and stderr becomes a copy of it; closefrom then drops every
    // descriptor from 3 up in the child.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Signals the parent ignores would stay ignored in the spawned program, so these three are
    // reset to their default actions, and the child's signal mask is emptied.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Starts argv and waits for it: exit status, 128 + signal, or -1 with errno.
int spawn_and_wait(const std::vector<std::string>& args, bool search_path) {
  if (args.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  SpawnActions sa;
  pid_t pid = 0;
  int rc = search_path ? ::posix_spawnp(&pid, argv[0], &sa.fa, &sa.attr, argv.data(), environ)
                       : ::posix_spawn(&pid, argv[0], &sa.fa, &sa.attr, argv.data(), environ);
  // posix_spawn returns its error instead of setting errno, so the error is copied into errno
  // here.
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  int status = 0;
  // A signal interrupting waitpid is not the child's end; the wait is repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int run_program(const std::vector<std::string>& argv) { return spawn_and_wait(argv, true); }

int run_shell(const std::string& command_line, const std::vector<std::string>& args) {
  // sh -c takes the word after the command as $0 and the ones after it as $1, $2, so args reach
  // the shell as values, never as text it parses.
  std::vector<std::string> argv = {"/bin/sh", "-c", command_line, "brisko"};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn_and_wait(argv, false);
}

}  // namespace brisko
