#include "server/cli.h"

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "server/admin.h"
#include "server/config_snapshots.h"
#include "server/deletion_ops.h"
#include "server/mail_spool.h"
#include "server/restore_ops.h"
#include "server/server.h"
#include "server/update_offer.h"
#include "server/summary.h"

namespace brisko::server {

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  brisko-server serve --data DIR [--host 127.0.0.1] [--port N] [--idle-timeout S] [--wait-interval S]\n"
    "                [--login-timeout S] [--max-connections N] [--max-per-address N] [--max-definitions N]\n"
    "                [--updates DIR]\n"
    "  brisko-server add-user --data DIR --group G --number N --password P --quota BYTES --client DIR\n"
    "                [--keep-key] [--server-port N] [--reset-password]\n"
    "  brisko-server block-user --data DIR --group G --number N [--unblock]\n"
    "  brisko-server summary --data DIR [--bytes]\n";

struct Args {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
};

int usage(const std::string& why) {
  std::fprintf(stderr, "brisko-server: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// Options of one command: those in `valued` take the next argument, those in
// `flags` stand alone. Anything else, or an option given twice, is an error.
std::optional<Args> parse(int argc, char** argv, const std::set<std::string>& valued,
                          const std::set<std::string>& flags, std::string* why) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string opt = argv[i];
    if (flags.count(opt)) {
      if (!a.flags.insert(opt).second) return *why = opt + " given twice", std::nullopt;
      continue;
    }
    if (!valued.count(opt)) return *why = "unknown option " + opt, std::nullopt;
    if (i + 1 >= argc) return *why = opt + " needs a value", std::nullopt;
    if (!a.values.emplace(opt, argv[++i]).second) return *why = opt + " given twice", std::nullopt;
  }
  return a;
}

// A whole decimal number within [lo, hi].
std::optional<uint64_t> number(const std::string& text, uint64_t lo, uint64_t hi) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v < lo || v > hi) return std::nullopt;
  return v;
}

// Seconds, fractions allowed, as milliseconds: at least 1 ms, at most a day.
std::optional<int> seconds_ms(const std::string& text) {
  char* end = nullptr;
  double s = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(s) || s * 1000 < 1 || s > 86400) return std::nullopt;
  return static_cast<int>(std::lround(s * 1000));
}


std::string required(const Args& a, const char* name, std::string* missing) {
  auto it = a.values.find(name);
  if (it == a.values.end()) {
    if (missing->empty()) *missing = name;
    return {};
  }
  return it->second;
}

// The offer folder must hold a version before the server starts; what it leaves
// out is said once here.
bool check_update_folder(const std::string& dir, std::string* out) {
  UpdateOffer offer;
  std::string error;
  std::vector<std::string> skipped;
  if (!load_update_offer(dir, &offer, &error, &skipped)) {
    std::fprintf(stderr, "brisko-server: --updates: %s\n", error.c_str());
    return false;
  }
  for (const auto& path : skipped) std::fprintf(stderr, "brisko-server: --updates: not offered: %s\n", path.c_str());
  *out = dir;
  return true;
}

int serve(int argc, char** argv) {
  std::string why;
  auto a = parse(argc, argv,
                 {"--data", "--host", "--port", "--idle-timeout", "--wait-interval", "--login-timeout",
                  "--max-connections", "--max-per-address", "--max-definitions", "--updates"},
                 {}, &why);
  if (!a) return usage(why);
  std::string missing;
  ServerOptions o;
  o.data_dir = required(*a, "--data", &missing);
  if (!missing.empty()) return usage(missing + " is required");
  if (a->values.count("--host")) o.host = a->values["--host"];
  if (a->values.count("--port")) {
    auto p = number(a->values["--port"], 0, 65535);
    if (!p) return usage("--port must be 0 to 65535");
    o.port = static_cast<int>(*p);
  }
  if (a->values.count("--idle-timeout")) {
    auto ms = seconds_ms(a->values["--idle-timeout"]);
    if (!ms) return usage("--idle-timeout must be a positive number of seconds, at most 86400");
    o.idle_timeout_ms = *ms;
  }
  if (a->values.count("--wait-interval")) {
    auto ms = seconds_ms(a->values["--wait-interval"]);
    if (!ms) return usage("--wait-interval must be a positive number of seconds, at most 86400");
    o.wait_interval_ms = *ms;
  }
  if (a->values.count("--login-timeout")) {
    auto ms = seconds_ms(a->values["--login-timeout"]);
    if (!ms) return usage("--login-timeout must be a positive number of seconds, at most 86400");
    o.login_timeout_ms = *ms;
  }
  // Caps: 0 lifts one.
  struct Cap {
    const char* option;
    size_t* value;
  } caps[] = {{"--max-connections", &o.max_connections},
              {"--max-per-address", &o.max_per_address},
              {"--max-definitions", &o.max_definitions}};
  for (const Cap& c : caps) {
    if (!a->values.count(c.option)) continue;
    auto n = number(a->values[c.option], 0, 1'000'000'000);
    if (!n) return usage(std::string(c.option) + " must be a whole number, 0 for no limit");
    *c.value = static_cast<size_t>(*n);
  }

  // Each connection holds a socket and its own handle on the index: take every
  // descriptor the system allows, so the caps, not the descriptors, bound them.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  // Every thread inherits the mask, so only the wait below takes these signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string updates;
  if (a->values.count("--updates") && !check_update_folder(a->values["--updates"], &updates)) return 1;

  BackupServer server(o);
  add_update_offer(server, updates);
  add_mail_command(server);
  add_restore_commands(server);
  add_deletion_commands(server);
  add_config_commands(server);
  if (!server.Start()) {
    std::fprintf(stderr, "brisko-server: %s\n", server.Error().c_str());
    return 1;
  }
  std::printf("LISTENING %s %d\n", server.Host().c_str(), server.Port());
  std::fflush(stdout);
  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
  server.Stop();
  std::fprintf(stderr, "brisko-server: stopped (%s)\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}

bool read_account(Args& a, std::string* data, uint16_t* group, uint32_t* number_out, std::string* why) {
  std::string missing;
  *data = required(a, "--data", &missing);
  std::string g = required(a, "--group", &missing);
  std::string n = required(a, "--number", &missing);
  if (!missing.empty()) return *why = missing + " is required", false;
  auto gv = number(g, 0, std::numeric_limits<uint16_t>::max());
  if (!gv) return *why = "--group must be 0 to 65535", false;
  auto nv = number(n, 0, std::numeric_limits<uint32_t>::max());
  if (!nv) return *why = "--number must be 0 to 4294967295", false;
  *group = static_cast<uint16_t>(*gv);
  *number_out = static_cast<uint32_t>(*nv);
  return true;
}

int add_user_command(int argc, char** argv) {
  std::string why;
  auto a = parse(argc, argv, {"--data", "--group", "--number", "--password", "--quota", "--client", "--server-port"},
                 {"--keep-key", "--reset-password"}, &why);
  if (!a) return usage(why);
  NewUser u;
  if (!read_account(*a, &u.data_dir, &u.group, &u.number, &why)) return usage(why);
  std::string missing;
  u.password = required(*a, "--password", &missing);
  std::string quota = required(*a, "--quota", &missing);
  u.client_dir = required(*a, "--client", &missing);
  if (!missing.empty()) return usage(missing + " is required");
  auto q = number(quota, 0, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  if (!q) return usage("--quota must be a number of bytes");
  u.quota = *q;
  if (u.password.empty()) return usage("--password must not be empty");
  u.keep_key = a->flags.count("--keep-key") > 0;
  u.reset_password = a->flags.count("--reset-password") > 0;
  if (a->values.count("--server-port")) {
    auto p = number(a->values["--server-port"], 1, 65535);
    if (!p) return usage("--server-port must be 1 to 65535");
    u.server_port = static_cast<int>(*p);
  }
  AddedUser added;
  if (!add_user(u, &why, &added)) {
    std::fprintf(stderr, "brisko-server: add-user: %s\n", why.c_str());
    return 1;
  }
  std::string files;
  for (const auto& f : added.client_files) files += (files.empty() ? "" : ", ") + f;
  std::printf("account %u/%u %s in %s with a quota of %" PRIu64 " bytes; client files written: %s\n",
              static_cast<unsigned>(u.group), static_cast<unsigned>(u.number),
              added.created ? "created" : "given a new password", u.data_dir.c_str(), u.quota, files.c_str());
  return 0;
}

int block_user_command(int argc, char** argv) {
  std::string why;
  auto a = parse(argc, argv, {"--data", "--group", "--number"}, {"--unblock"}, &why);
  if (!a) return usage(why);
  std::string data;
  uint16_t group = 0;
  uint32_t num = 0;
  if (!read_account(*a, &data, &group, &num, &why)) return usage(why);
  if (!block_user(data, group, num, a->flags.count("--unblock") == 0, &why)) {
    std::fprintf(stderr, "brisko-server: block-user: %s\n", why.c_str());
    return 1;
  }
  return 0;
}

int summary_command(int argc, char** argv) {
  std::string why;
  auto a = parse(argc, argv, {"--data"}, {"--bytes"}, &why);
  if (!a) return usage(why);
  std::string missing;
  const std::string data = required(*a, "--data", &missing);
  if (!missing.empty()) return usage(missing + " is required");
  std::string text;
  if (!store_summary(data, a->flags.count("--bytes") > 0, &text, &why)) {
    std::fprintf(stderr, "brisko-server: summary: %s\n", why.c_str());
    return 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

int server_main(int argc, char** argv) {
  if (argc < 2) return usage("no command");
  std::string command = argv[1];
  if (command == "serve") return serve(argc, argv);
  if (command == "add-user") return add_user_command(argc, argv);
  if (command == "block-user") return block_user_command(argc, argv);
  if (command == "summary") return summary_command(argc, argv);
  return usage("unknown command " + command);
}

}  // namespace brisko::server
