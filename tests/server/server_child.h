#pragma once
// The brisko-server program as a child process of a test, its standard output on a
// pipe: "LISTENING host port" is its first line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace brisko::test {

inline const std::string kServer = BRISKO_BIN_DIR "/brisko-server";

// A child process with its standard output on a pipe, killed with the object. Its
// standard error goes to err_file when one is named, nowhere when quiet.
class Child {
 public:
  explicit Child(std::vector<std::string> args, bool quiet = false, const std::string& err_file = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    if (quiet) posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!err_file.empty())
      posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    args.insert(args.begin(), kServer);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kServer.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  bool Started() const { return pid_ > 0; }

  // One line of its output (without the line end), waiting at most 10 s.
  std::optional<std::string> ReadLine() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char c;
      if (::read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // Its exit code; -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

inline int run(const std::vector<std::string>& args, std::string* first_line = nullptr) {
  Child c(args, true);
  if (!c.Started()) return -1;
  if (first_line) *first_line = c.ReadLine().value_or("");
  return c.Wait();
}

// The port a started `serve` names in its first line; 0 when it names none.
inline int listening_port(Child& server) {
  auto line = server.ReadLine();
  char host[64] = {};
  int port = 0;
  if (!line || std::sscanf(line->c_str(), "LISTENING %63s %d", host, &port) != 2) return 0;
  return port;
}

}  // namespace brisko::test
