// The programs themselves: brisko-server, the client started hidden with its saved
// password, brisko-bdef for the definition and the remote-launch line. The client
// is killed (SIGKILL) half-way through a full copy and started again: the next run
// continues the copy, sends nothing already confirmed, and the server then holds
// every file byte for byte.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/history_file.h"
#include "protocol/backup_block.h"
#include "server/content_files.h"
#include "server/store.h"
#include "support/eventually.h"
#include "support/fixture.h"
#include "support/free_port.h"

extern char** environ;

namespace brisko::test {
namespace {

const std::string kBin = BRISKO_BIN_DIR;

// A program started by the test, ended by its id when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& out_file, const std::vector<std::string>& env = {}) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    for (char** p = environ; *p; ++p) e.emplace_back(*p);
    std::vector<char*> envp;
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, a[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { Stop(SIGKILL); }
  bool Running() const { return pid_ > 0; }
  // Sends sig and waits for the end; the exit status (-1 after a signal).
  int Stop(int sig) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = -1;
};

int run_program(const std::vector<std::string>& args, const std::string& out_file) {
  Child c(args, out_file);
  if (!c.Running()) return -1;
  return c.Stop(0);
}

// The port a started `serve` names in its first line, "LISTENING host port"; 0
// when it has named none.
int listening_port(const std::string& out_file) {
  int port = 0;
  eventually([&] {
    const std::string text = read_file(out_file);
    char host[64];
    return text.find('\n') != std::string::npos && std::sscanf(text.c_str(), "LISTENING %63s %d", host, &port) == 2;
  });
  return port;
}

// Connects to the listener (while the client is still starting it is refused),
// sends the line and reads the answer up to its CR LF.
std::string launch(int port, const std::string& line) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    const std::string out = line + "\r\n";
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
      ::close(fd);
      return "";
    }
    std::string answer;
    char c;
    while (answer.find("\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) answer += c;
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
  }
  return "";
}

std::string replace_line(const std::string& text, const std::string& key, const std::string& value) {
  const size_t at = text.find("\n" + key + " ");
  if (at == std::string::npos) return text;
  const size_t end = text.find('\n', at + 1);
  return text.substr(0, at + 1) + key + " " + value + "\r" + text.substr(end);
}

std::string file_name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "f%03d", i);
  return buf;
}

std::string content_of(int i) {
  std::string s(40000 + 97 * i, '\0');
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 17;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The resume path of a resume file, empty while there is none (or none yet).
std::string resume_path(const std::string& pos) {
  const std::string raw = read_file(pos);
  if (raw.size() <= 176) return "";
  return raw.substr(176, raw.find('\0', 176) - 176);
}

TEST(BackupRestart, AClientKilledMidCopyContinuesItWithoutResending) {
  const std::string root = make_temp_dir("brisko-restart");
  const std::string client = root + "/client", data = root + "/data", server_data = root + "/server";
  ASSERT_EQ(mkdir(client.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(server_data.c_str(), 0700), 0);
  constexpr int N = 400;
  for (int i = 0; i < N; ++i) write_file(data + "/" + file_name(i), content_of(i));

  // The server takes a port of its own choice: one probed free and closed could be
  // taken by another test's socket before the server binds it.
  Child server({kBin + "/brisko-server", "serve", "--data", server_data, "--host", "127.0.0.1", "--port", "0"},
               root + "/server.out");
  ASSERT_TRUE(server.Running());
  const int server_port = listening_port(root + "/server.out");
  ASSERT_GT(server_port, 0) << read_file(root + "/server.out");
  const int api_port = free_loopback_port();
  ASSERT_GT(api_port, 0);

  ASSERT_EQ(run_program({kBin + "/brisko-server", "add-user", "--data", server_data, "--group", "7", "--number", "7",
                         "--password", "clave1234", "--quota", "1073741824", "--client", client, "--server-port",
                         std::to_string(server_port)},
                        root + "/add-user.out"),
            0)
      << read_file(root + "/add-user.out");
  const std::string cfg_path = client + "/etc/QuelvoCLI.cfg";
  write_file(cfg_path, replace_line(read_file(cfg_path), "API_PORT", std::to_string(api_port)));
  ASSERT_EQ(run_program({kBin + "/brisko-bdef", "--folder", client, "--name", "Big", data + "/"}, root + "/bdef.out"), 0)
      << read_file(root + "/bdef.out");
  ASSERT_EQ(symlink((kBin + "/brisko").c_str(), (client + "/brisko").c_str()), 0);

  const std::vector<std::string> client_env = {"QT_QPA_PLATFORM=offscreen", "BRISKO_SHUTDOWN_DRY_RUN=1"};
  const std::string pos = client + "/etc/bdef/Big.pos", history = client + "/etc/bdef/Big.backups";

  // First start: a full copy asked for at once (mode A), killed once it has a
  // resume point.
  std::string resume;
  {
    Child first({client + "/brisko", "oculto"}, root + "/client1.out", client_env);
    ASSERT_TRUE(first.Running());
    ASSERT_EQ(launch(api_port, "LB|A|C|Big"), "OK") << read_file(root + "/client1.out");
    for (int i = 0; i < 60000 && resume.empty(); ++i) {
      resume = resume_path(pos);
      if (resume.empty() || resume.back() == '/') {
        resume.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    first.Stop(SIGKILL);
  }
  ASSERT_FALSE(resume.empty()) << read_file(root + "/client1.out");
  // What the resume file names now is what was confirmed before the kill.
  resume = resume_path(pos);
  ASSERT_NE(resume, data + "/" + file_name(N - 1)) << "the copy ended before the kill";
  auto h = read_history(history).records;
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Interrupted, 1);

  // Second start: the same request continues the interrupted copy; mode S answers
  // once it has ended.
  {
    Child second({client + "/brisko", "oculto"}, root + "/client2.out", client_env);
    ASSERT_TRUE(second.Running());
    ASSERT_EQ(launch(api_port, "LB|S|C|Big"), "OK");
    second.Stop(SIGTERM);
  }
  const std::string out = read_file(root + "/client2.out");
  EXPECT_NE(out.find("CONTINUANDO COPIA DE SEGURIDAD >>>"), std::string::npos) << out;
  EXPECT_NE(out.find("Continuando a partir de: " + resume), std::string::npos) << out;
  EXPECT_NE(out.find("COPIA DE SEGURIDAD CONCLUIDA >>>"), std::string::npos) << out;
  int resent = 0, sent = 0;
  for (int i = 0; i < N; ++i) {
    const std::string path = data + "/" + file_name(i);
    const bool shown = out.find("Fichero: " + path + " ") != std::string::npos;
    if (path <= resume && shown) ++resent;
    if (path > resume && shown) ++sent;
  }
  EXPECT_EQ(resent, 0) << "files confirmed before the kill were sent again";
  EXPECT_GT(sent, 0);
  h = read_history(history).records;
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Interrupted, 0);
  EXPECT_NE(access(pos.c_str(), F_OK), 0) << "the resume file is gone";

  // The server, stopped, holds every file of the copy byte for byte.
  EXPECT_EQ(server.Stop(SIGTERM), 0) << read_file(root + "/server.out");
  ASSERT_EQ(run_program({kBin + "/brisko-server", "summary", "--data", server_data}, root + "/summary.out"), 0);
  EXPECT_NE(read_file(root + "/summary.out").find(": 400 files ("), std::string::npos)
      << read_file(root + "/summary.out");
  server::Store store;
  ASSERT_TRUE(store.Open(server_data, false)) << store.Error();
  server::ContentFiles files(server_data);
  std::map<std::string, server::Store::Version> stored;
  for (auto& v : store.VersionsOf(h[0].BackupId)) stored[v.path] = v;
  EXPECT_EQ(stored.size(), static_cast<size_t>(N + 1));
  for (int i = 0; i < N; ++i) {
    auto it = stored.find(data + "/" + file_name(i));
    ASSERT_NE(it, stored.end()) << file_name(i);
    EXPECT_TRUE(read_file(files.Body(it->second.content)) == content_of(i)) << file_name(i) << ": bytes differ";
  }
  if (!::testing::Test::HasFailure()) remove_tree(root);
}

}  // namespace
}  // namespace brisko::test
