// The real client started in a temporary program folder: the banner without a
// display, one running program per folder, and a broken parameter file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/free_port.h"

// The test environment is copied from environ, with the display variables filtered out.
extern char** environ;

namespace brisko::test {
namespace {

// Waits that end a test which would otherwise hang; they are never what a test checks.
constexpr auto kPatience = std::chrono::seconds(60);

// The client running in a program folder, its standard output and error read
// through pipes. Killed and reaped when the object goes.
class Client {
 public:
  // Both pipes use O_CLOEXEC; the dup2 onto descriptors 1 and 2 clears that flag on the copies
  // only, so the child keeps its output while the parent's other pipe ends close when the new
  // program starts.
  Client(const std::string& folder, const std::vector<std::string>& env) {
    int out[2], err[2];
    // If either pipe can't be created, pid_ stays -1 and Started() reports failure.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string program = folder + "/brisko";
    std::vector<char*> argv = {program.data(), nullptr};
    // The strings are copied because posix_spawn needs non-const char pointers into storage that
    // lives through the call.
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends so that reading sees end of file once the client, and
    // anything it started, has let go of the pipes.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Client() {
    // A client that was already reaped by WaitExit is neither killed nor waited for again.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Started() const { return pid_ > 0; }

  // Reads standard output until it holds `needle` or the client's output ends.
  bool WaitForOutput(const std::string& needle) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (out_text_.find(needle) == std::string::npos) {
      // This gives up when both pipes have reached end of file or the deadline has passed.
      if (!ReadSome(until)) return false;
    }
    return true;
  }

  // Waits for the client to end and returns its exit code (-1 when it did not
  // end by itself).
  int WaitExit() {
    auto until = std::chrono::steady_clock::now() + kPatience;
    // Both pipes are drained until they end or time runs out, so a client blocked on a full pipe
    // can still exit; the reaping loop after this shares the same deadline.
    while (ReadSome(until)) {
    }
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        // A client ended by a signal counts as -1, the same as one that never ended.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

  bool Running() { return !exited_ && waitpid(pid_, nullptr, WNOHANG) == 0; }

  const std::string& Out() const { return out_text_; }
  const std::string& Err() const { return err_text_; }

 private:
  // One round of reading both pipes; false when both have ended or time is up.
  bool ReadSome(std::chrono::steady_clock::time_point until) {
    // Closed descriptors are held as -1, and poll ignores entries with a negative descriptor.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int open_pipes = (out_ >= 0) + (err_ >= 0);
    if (open_pipes == 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A zero return means time ran out and a negative one an error; either ends the reading.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
    DrainOne(fds[0], out_, out_text_);
    DrainOne(fds[1], err_, err_text_);
    return true;
  }
  static void DrainOne(const pollfd& p, int& fd, std::string& text) {
    // POLLHUP and POLLERR also lead to a read, whose zero or negative return then closes the pipe
    // and marks it as ended.
    if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else {
      close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool exited_ = false;
  std::string out_text_;
  std::string err_text_;
};

// The banner line is exactly 98 dashes; the test also checks that no run of 99 dashes appears.
const std::string kDashes(98, '-');
const std::string kSecondInstance = "ATENCION: Ya existe un proceso Brisko KVT ejecutándose en memoria.";

// A fresh program folder with the client linked in.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir("brisko-start");
    // The client binary from the build is linked into the temporary folder and is started from
    // there.
    ASSERT_EQ(symlink(BRISKO_BIN_DIR "/brisko", (dir + "/brisko").c_str()), 0);
    write_default_cfg(dir);
  }
  void TearDown() override {
    // The folder is kept when a test fails, so its files can be inspected.
    if (!HasFailure()) remove_tree(dir);
  }
  // The environment of a machine without a display.
  static std::vector<std::string> Headless(bool name_the_platform) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      // Display variables are dropped; with the argument false, no Qt platform is named either,
      // and the start has to cope on its own.
      if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0 || s.rfind("QT_QPA_PLATFORM=", 0) == 0)
        continue;
      env.push_back(s);
    }
    if (name_the_platform) env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
  }
  std::string dir;
};

TEST_F(StartupTest, HeadlessStartWritesTheBannerAndASecondStartLeavesTheFirstAlone) {
  for (bool name_the_platform : {true, false}) {
    Client first(dir, Headless(name_the_platform));
    ASSERT_TRUE(first.Started());
    // Waiting for the banner followed by a blank line means the first instance has finished
    // starting before the second one is launched.
    ASSERT_TRUE(first.WaitForOutput(kDashes + "\n\n")) << first.Out() << first.Err();
    EXPECT_EQ(first.Out().rfind(kDashes + "\n", 0), 0u) << "the banner opens the status window";
    EXPECT_EQ(first.Out().find(std::string(99, '-')), std::string::npos);

    Client second(dir, Headless(true));
    ASSERT_TRUE(second.Started());
    // The second instance in the same folder exits with 0 after its warning, without printing the
    // banner.
    EXPECT_EQ(second.WaitExit(), 0);
    EXPECT_NE(second.Err().find(kSecondInstance), std::string::npos) << second.Err();
    EXPECT_EQ(second.Out().find(kDashes), std::string::npos) << "nothing else of the start runs";
    EXPECT_TRUE(first.Running()) << "the first instance is left running";
  }
}

TEST_F(StartupTest, BrokenParameterFileStopsTheStart) {
  struct Case {
    const char* what;
    std::string cfg;
    std::string message;
  } cases[] = {
      {"missing key", "SERVER_NAME 127.0.0.1\n", "CFG ERROR: Found 1 parameters of 29. Parameters not found: SERVER_PORT"},
      {"unknown key", "NOT_A_KEY 1\n", "CFG ERROR: Parameter unknown in line 1."},
      {"bad number", "", "CFG ERROR: Parameter T_SER out of range"},
  };
  for (const auto& c : cases) {
    // The default file is written again for each case, so one case's edit doesn't carry into the
    // next.
    write_default_cfg(dir);
    std::string text = read_file(dir + "/etc/QuelvoCLI.cfg");
    if (c.cfg.empty()) {
      // The 8 characters of "T_SER 30" are replaced with "T_SER 0", which gives the out-of-range
      // case.
      text.replace(text.find("T_SER 30"), 8, "T_SER 0");
    } else {
      text = c.cfg;
    }
    write_file(dir + "/etc/QuelvoCLI.cfg", text);
    Client client(dir, Headless(true));
    ASSERT_TRUE(client.Started());
    EXPECT_EQ(client.WaitExit(), 1) << c.what;
    EXPECT_NE(client.Err().find(c.message), std::string::npos) << c.what << ": " << client.Err();
    EXPECT_EQ(client.Out().find(kDashes), std::string::npos) << c.what;
  }
}

// A socket listening on a free loopback port, and that port.
int listen_on_free_port(int& port) {
  // The address has a zero port, so bind lets the system choose one, and getsockname then reads it
  // back.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

void set_api_port(const std::string& dir, int port) {
  std::string text = read_file(dir + "/etc/QuelvoCLI.cfg");
  size_t at = text.find("API_PORT ");
  // The value runs up to the next '\r', so this expects the file's lines to end in "\r\n".
  size_t end = text.find('\r', at);
  text.replace(at, end - at, "API_PORT " + std::to_string(port));
  write_file(dir + "/etc/QuelvoCLI.cfg", text);
}

// One request to the running client's listener; the answer, or "" when it could
// not be reached.
std::string remote_launch(int port, const std::string& line) {
  // Connecting is retried until the deadline, because the listener opens only after the banner.
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      usleep(20000);  // switched on after the banner: not yet
      continue;
    }
    std::string out;
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process.
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    char buf[64];
    pollfd p{fd, POLLIN, 0};
    // The answer is read until the peer closes or 20 seconds pass with no data.
    while (poll(&p, 1, 20000) > 0) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
  }
  return "";
}

TEST_F(StartupTest, RemoteLaunchListenerServesOnItsPort) {
  const int port = free_loopback_port();
  ASSERT_GT(port, 0);
  set_api_port(dir, port);
  Client client(dir, Headless(true));
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(client.WaitForOutput(kDashes + "\n\n")) << client.Out() << client.Err();
  // An unknown request gets the E5 answer, and the client also reports that error in its status
  // output.
  EXPECT_EQ(remote_launch(port, "LB|A|C|nada\r\n"), "E5\r\n");
  EXPECT_TRUE(client.WaitForOutput("[Error: E5]")) << client.Out();
}

TEST_F(StartupTest, PortThatCannotBeBoundIsReportedAndTheProgramRunsOn) {
  int port = 0;
  // The holder keeps the port bound until the end of the test, so the client's own bind on it has
  // to fail.
  int holder = listen_on_free_port(port);
  ASSERT_GE(holder, 0);
  set_api_port(dir, port);
  Client client(dir, Headless(true));
  ASSERT_TRUE(client.Started());
  EXPECT_TRUE(client.WaitForOutput("Error, no se pudo activar el servicio de copias remotas en 127.0.0.1:" +
                                   std::to_string(port)))
      << client.Out() << client.Err();
  EXPECT_EQ(client.Out().rfind(kDashes + "\n", 0), 0u) << "the banner still opens the status window";
  EXPECT_TRUE(client.Running());
  close(holder);
}

}  // namespace
}  // namespace brisko::test
