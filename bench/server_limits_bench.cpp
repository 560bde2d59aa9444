// The backup server against abuse, on loopback, run as its own program (the
// brisko-server beside this bench, or the one $BRISKO_SERVER names, so an older
// build can be measured the same way). Each benchmark runs once and reports:
//   QuotaByMailAndConfiguration: what a 1 MiB account keeps when it sends 20 mails
//     and 20 configuration files of 256 KiB each, and the quota it is shown after;
//   LoginFlood: the logins a real user gets through in 60 s while 1,200 silent
//     connections from 20 addresses are held open (each one closed is opened
//     again), and the requests a session logged in before the flood has refused;
//   UnknownAccountFlood: attackers each keeping connections open that send a login
//     request for a random account that does not exist (and close once anything
//     comes back), for 30 s, from one address (8 x 100) and from 20 (20 x 40),
//     while a real user from another address starts a login every 0.2 s: the
//     share of those logins done within 2 s, and the server's peak threads,
//     resident memory and open descriptors;
//   LogGrowth: bytes of the server's log per minute while one session loops a
//     refused listing (request 53), and while one client loops login and logout;
//   Trickle: seconds the server keeps a client that sends one byte every 5 s,
//     inside a request frame and inside a mail body (at most 120 s measured).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/backup_wire.h"
#include "server/server_test_support.h"
#include "server/store.h"
#include "support/fixture.h"

extern char** environ;

namespace brisko {
namespace {

using Clock = std::chrono::steady_clock;
using test::Bytes;
using test::WireClient;

constexpr uint8_t CMD_LOGOUT = 2;
constexpr uint8_t CMD_LIST = 53;
constexpr uint8_t CMD_MAIL = 60;
constexpr uint8_t CMD_CFG_BEGIN = 70;
constexpr uint8_t CMD_CFG_FILE = 71;

std::string server_program() {
  if (const char* p = std::getenv("BRISKO_SERVER")) return p;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "brisko-server";
}

// Bytes of the regular files under a folder.
uint64_t bytes_under(const std::string& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) n += it->file_size(ec);
  return n;
}

// A brisko-server serving a fresh data folder with one account, its standard
// error in a file; stopped with the object.
class ServerProcess {
 public:
  ServerProcess(const server::Account& account, std::vector<std::string> extra = {}) {
    data_ = test::make_temp_dir("brisko-limits");
    {
      server::Store s;
      if (!s.Open(data_) || !s.PutAccount(account)) return;
    }
    log_ = data_ + ".log";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {server_program(), "serve", "--data", data_, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    char host[64];
    if (std::sscanf(line.c_str(), "LISTENING %63s %d", host, &port_) != 2) port_ = 0;
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    test::remove_tree(data_);
    ::unlink(log_.c_str());
  }
  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  const std::string& Data() const { return data_; }
  uint64_t LogBytes() const {
    std::error_code ec;
    uint64_t n = std::filesystem::file_size(log_, ec);
    return ec ? 0 : n;
  }

 private:
  std::string data_, log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The status after the "still working" ones.
std::optional<uint8_t> final_status(WireClient& c) {
  for (;;) {
    auto s = c.ReadStatus();
    if (!s || *s != 4) return s;
  }
}

Bytes text(const std::string& s, bool nul = true) {
  Bytes b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}

Bytes listing_request() {
  Bytes p(20, 0);
  put_u32le(p.data(), 1);
  put_u64le(p.data() + 4, 999);
  put_u64le(p.data() + 12, 999);
  p.push_back(0);
  return p;
}

void QuotaByMailAndConfiguration(benchmark::State& state) {
  const uint64_t quota = 1u << 20;
  server::Account a = test::test_account(5, 1);
  a.quota_total = quota;
  for (auto _ : state) {
    ServerProcess server(a);
    WireClient c(server.Port());
    if (c.Login(test::keys_of(a)) != 1) return state.SkipWithError("no login");
    const std::string body = test::noise(256u << 10, 1);
    int mails = 0;
    for (int i = 0; i < 20; ++i) {
      c.SendFrame(CMD_MAIL, text("a@x.es"));
      if (c.ReadStatus() != 1) break;
      if (!test::BackupWire(c).SendBody(body) || final_status(c) != 1) break;
      ++mails;
    }
    c.SendFrame(CMD_CFG_BEGIN, test::u32_bytes(0));
    int files = 0;
    if (c.ReadStatus() == 1) {
      for (int i = 0; i < 20; ++i) {
        c.SendFrame(CMD_CFG_FILE, text("etc\\file" + std::to_string(i)));
        if (c.ReadStatus() != 1 || !test::BackupWire(c).SendBody(body)) break;
        ++files;
      }
    }
    c.SendFrame(CMD_LOGOUT);
    c.SeesClose();
    WireClient again(server.Port());
    again.Login(test::keys_of(a));
    state.counters["quota_bytes"] = static_cast<double>(quota);
    state.counters["mails_accepted"] = mails;
    state.counters["spool_bytes"] = static_cast<double>(bytes_under(server.Data() + "/spool"));
    state.counters["config_files_sent"] = files;
    state.counters["config_bytes"] = static_cast<double>(bytes_under(server.Data() + "/config"));
    state.counters["quota_used_shown"] = static_cast<double>(again.quota_used);
  }
}

// A connection from a given loopback address; -1 when it could not be made. A
// non-blocking one may still be connecting.
int connect_from(const std::string& from, int port, bool nonblocking = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  // Thousands from one address: the port is picked at connect, not at bind.
  int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && !(nonblocking && errno == EINPROGRESS))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Holds `per_address` silent connections from each of `addresses` loopback
// addresses (127.0.0.2 on), opening again each one the server closes, until stop.
void flood(int port, int addresses, int per_address, const std::atomic<bool>& stop) {
  struct Slot {
    std::string from;
    int fd;
  };
  std::vector<Slot> slots;
  for (int a = 0; a < addresses; ++a)
    for (int i = 0; i < per_address; ++i) {
      std::string from = "127.0.0." + std::to_string(a + 2);
      slots.push_back({from, connect_from(from, port)});
    }
  while (!stop) {
    std::vector<pollfd> p;
    for (auto& s : slots) p.push_back({s.fd, POLLIN, 0});
    ::poll(p.data(), p.size(), 50);
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].fd >= 0 && p[i].revents == 0) continue;
      if (slots[i].fd >= 0) ::close(slots[i].fd);
      slots[i].fd = connect_from(slots[i].from, port);
    }
  }
  for (auto& s : slots)
    if (s.fd >= 0) ::close(s.fd);
}

void LoginFlood(benchmark::State& state) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  server::Account a = test::test_account(5, 2);
  for (auto _ : state) {
    ServerProcess server(a);
    WireClient before(server.Port());
    if (before.Login(test::keys_of(a)) != 1) return state.SkipWithError("no login");
    std::atomic<bool> stop{false};
    std::thread flooder(flood, server.Port(), 20, 60, std::cref(stop));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood in place
    int served = 0, attempts = 0, refused = 0;
    const auto end = Clock::now() + std::chrono::seconds(60);
    auto next_request = Clock::now();
    while (Clock::now() < end) {
      ++attempts;
      WireClient c(server.Port());
      if (c.Connected() && c.Login(test::keys_of(a)) == 1) {
        ++served;
        c.SendFrame(CMD_LOGOUT);
      }
      if (Clock::now() >= next_request) {
        // The session from before the flood goes on being served.
        before.SendFrame(CMD_LIST, listing_request());
        if (before.ReadStatus() != 2) ++refused;
        next_request += std::chrono::seconds(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop = true;
    flooder.join();
    state.counters["logins_served_60s"] = served;
    state.counters["login_attempts"] = attempts;
    state.counters["session_requests_failed"] = refused;
  }
}

// Keeps `count` connections from `from` that each send a login request for a
// random unknown account, closing each one once anything comes back and opening
// another, until stop. Connects do not wait, so a full listen queue slows no
// other slot.
void unknown_login_flood(int port, const std::string& from, int count, uint32_t seed,
                         const std::atomic<bool>& stop) {
  struct Slot {
    int fd = -1;
    bool sent = false;
  };
  std::mt19937 gen(seed);
  auto open = [&](Slot& s) {
    s.sent = false;
    s.fd = connect_from(from, port, true);
  };
  std::vector<Slot> slots(static_cast<size_t>(count));
  for (auto& s : slots) open(s);
  std::vector<pollfd> p(slots.size());
  while (!stop) {
    for (size_t i = 0; i < slots.size(); ++i)
      p[i] = {slots[i].fd, static_cast<short>(slots[i].sent ? POLLIN : POLLOUT), 0};
    ::poll(p.data(), p.size(), 20);
    for (size_t i = 0; i < slots.size(); ++i) {
      Slot& s = slots[i];
      if (s.fd < 0) {
        open(s);
        continue;
      }
      if (p[i].revents == 0) continue;
      if (!s.sent && !(p[i].revents & (POLLERR | POLLHUP))) {
        uint8_t req[LOGIN_REQUEST_SIZE];
        build_login_request(static_cast<uint16_t>(9000 + gen() % 1000), gen(), req);
        s.sent = ::send(s.fd, req, sizeof req, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof req);
        if (s.sent) continue;
      }
      ::close(s.fd);
      open(s);
    }
  }
  for (auto& s : slots)
    if (s.fd >= 0) ::close(s.fd);
}

// A process's threads, resident memory and open descriptors now.
struct ProcessFigures {
  int threads = 0;
  uint64_t rss_bytes = 0;
  int descriptors = 0;
};

ProcessFigures figures_of(pid_t pid) {
  ProcessFigures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") status >> f.threads;
    if (key == "VmRSS:") {
      status >> f.rss_bytes;
      f.rss_bytes <<= 10;
    }
    status.ignore(1 << 10, '\n');
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++f.descriptors;
  return f;
}

// Args: attackers, connections each, addresses they share (127.0.0.2 on).
void UnknownAccountFlood(benchmark::State& state) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  const int attackers = static_cast<int>(state.range(0));
  const int each = static_cast<int>(state.range(1));
  const int addresses = static_cast<int>(state.range(2));
  server::Account a = test::test_account(5, 5);
  for (auto _ : state) {
    ServerProcess server(a);
    if (server.Port() == 0) return state.SkipWithError("no server");
    std::atomic<bool> stop{false};
    ProcessFigures peak;
    std::thread sampler([&] {
      while (!stop) {
        ProcessFigures f = figures_of(server.Pid());
        peak.threads = std::max(peak.threads, f.threads);
        peak.rss_bytes = std::max(peak.rss_bytes, f.rss_bytes);
        peak.descriptors = std::max(peak.descriptors, f.descriptors);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::vector<std::thread> flood;
    for (int i = 0; i < attackers; ++i)
      flood.emplace_back(unknown_login_flood, server.Port(), "127.0.0." + std::to_string(2 + i % addresses), each,
                         static_cast<uint32_t>(i + 1), std::cref(stop));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the flood in place
    std::atomic<int> quick{0}, served{0};
    std::vector<std::thread> logins;
    const auto end = Clock::now() + std::chrono::seconds(30);
    for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(200)) {
      std::this_thread::sleep_until(next);
      logins.emplace_back([&] {
        const auto start = Clock::now();
        WireClient c(server.Port());
        if (!c.Connected() || c.Login(test::keys_of(a)) != 1) return;
        ++served;
        if (Clock::now() - start <= std::chrono::seconds(2)) ++quick;
        c.SendFrame(CMD_LOGOUT);
      });
    }
    std::this_thread::sleep_until(end);
    stop = true;  // a login still waiting for its connect may go on now
    for (auto& t : flood) t.join();
    sampler.join();
    for (auto& t : logins) t.join();
    state.counters["real_logins"] = static_cast<double>(logins.size());
    state.counters["within_2s_pct"] = 100.0 * quick / static_cast<double>(logins.size());
    state.counters["served_pct"] = 100.0 * served / static_cast<double>(logins.size());
    state.counters["peak_threads"] = peak.threads;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak.rss_bytes) / (1 << 20);
    state.counters["peak_descriptors"] = peak.descriptors;
    state.counters["log_bytes"] = static_cast<double>(server.LogBytes());
  }
}

void LogGrowth(benchmark::State& state) {
  server::Account a = test::test_account(5, 3);
  for (auto _ : state) {
    ServerProcess listing(a), logins(a);
    std::atomic<bool> stop{false};
    std::thread looper([&] {
      WireClient c(listing.Port());
      if (c.Login(test::keys_of(a)) != 1) return;
      while (!stop) {
        c.SendFrame(CMD_LIST, listing_request());
        if (!c.ReadStatus()) return;
      }
    });
    std::thread relogger([&] {
      while (!stop) {
        WireClient c(logins.Port());
        if (c.Login(test::keys_of(a)) != 1) continue;
        c.SendFrame(CMD_LOGOUT);
        c.SeesClose();
      }
    });
    const uint64_t l0 = listing.LogBytes(), g0 = logins.LogBytes();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    state.counters["log_bytes_per_min_request_loop"] = static_cast<double>(listing.LogBytes() - l0);
    state.counters["log_bytes_per_min_login_loop"] = static_cast<double>(logins.LogBytes() - g0);
    stop = true;
    looper.join();
    relogger.join();
  }
}

// The wire bytes a client sends for a request, or for a mail body, captured.
struct Capture : WireChannel {
  Bytes out;
  bool Send(const uint8_t* d, size_t n) override {
    out.insert(out.end(), d, d + n);
    return true;
  }
  bool Recv(uint8_t*, size_t, WireWait) override { return false; }
};

// Seconds until the server closes a connection fed one byte every 5 s (at most 120).
double trickle_seconds(WireClient& c, const Bytes& bytes) {
  const auto start = Clock::now();
  for (uint8_t b : bytes) {
    if (Clock::now() - start > std::chrono::seconds(120)) break;
    c.Write(&b, 1);
    if (c.SeesClose(5000)) break;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Trickle(benchmark::State& state) {
  server::Account a = test::test_account(5, 4);
  for (auto _ : state) {
    ServerProcess server(a);
    double frame_s = 0, body_s = 0;
    std::thread frame([&] {
      WireClient c(server.Port());
      if (c.Login(test::keys_of(a)) != 1) return;
      uint8_t buf[FRAME_MAX];
      Bytes p = listing_request();
      size_t n = build_frame(c.session, CMD_LIST, p.data(), p.size(), buf, sizeof buf);
      frame_s = trickle_seconds(c, Bytes(buf, buf + n));
    });
    std::thread body([&] {
      WireClient c(server.Port());
      if (c.Login(test::keys_of(a)) != 1) return;
      c.SendFrame(CMD_MAIL, text("a@x.es"));
      if (c.ReadStatus() != 1) return;
      test::MemFile f(test::noise(1u << 20, 2));
      test::ClientBuffers buf(65536);
      Capture wire;
      wire_send_compressed(wire, c.session, f.get(), buf.get());
      body_s = trickle_seconds(c, wire.out);
    });
    frame.join();
    body.join();
    state.counters["frame_trickle_kept_s"] = frame_s;
    state.counters["body_trickle_kept_s"] = body_s;
  }
}

BENCHMARK(QuotaByMailAndConfiguration)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(LoginFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(UnknownAccountFlood)
    ->Args({8, 100, 1})
    ->Args({20, 40, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(LogGrowth)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Trickle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace brisko
