/*
 * Parses brisko-server's command line into exactly one subcommand, whose options CLI11 only stores
 * as text. Each command's run function then reads them with number and seconds_ms, and any bad
 * value returns 2 through usage. serve fills ServerOptions, takes all allowed descriptors, leaves
 * SIGINT and SIGTERM to one sigwait, and registers the server's commands. It then starts the
 * server, prints the LISTENING line, and stops the server on the first of those signals. The admin
 * commands read the account and pass it on to add_user, block_user or store_summary, reporting
 * their failure with exit code 1.
 */
#include "server/cli.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "codec/brisko_version.h"

#include "server/admin.h"
#include "server/config_snapshots.h"
#include "server/deletion_ops.h"
#include "server/mail_spool.h"
#include "server/restore_ops.h"
#include "server/server.h"
#include "server/summary.h"
#include "server/update_offer.h"

namespace brisko::server {

namespace {

// Options are taken as text and read after the parse, so that --help and --version
// win over any other mistake on the line, and numbers are plain decimals (CLI11
// would read "010" as octal and "-1" as a huge unsigned).
struct Command {
  // Set by server_main to the subcommand before its declare function runs; Add and Given need it.
  CLI::App* app = nullptr;
  // CLI11 writes into these strings through references; std::map keeps them valid as more options
  // are added.
  std::map<std::string, std::string> values;

  CLI::Option* Add(const std::string& name, const std::string& type, const std::string& what) {
    return app->add_option(name, values[name], what)->type_name(type);
  }
  // Counts appearances on the line, so an option given an empty value still counts as given.
  bool Given(const std::string& name) const { return app->count(name) > 0; }
  // A name never declared yields an empty string, added to the map.
  const std::string& Value(const std::string& name) { return values[name]; }
};

// Always 2, the exit code of a bad command line.
int usage(const std::string& why) {
  std::fprintf(stderr,
               "brisko-server: %s\n"
               "brisko-server --help lists the commands, brisko-server COMMAND --help their options.\n",
               why.c_str());
  return 2;
}

// A whole decimal number within [lo, hi].
std::optional<uint64_t> number(const std::string& text, uint64_t lo, uint64_t hi) {
  // Only digits pass: signs, spaces and empty text fail, and "010" reads as ten.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  // Values past 2^64-1 set ERANGE; e.g. "65536" passes the digit check but fails hi for --port.
  if (errno == ERANGE || v < lo || v > hi) return std::nullopt;
  return v;
}

// Seconds, fractions allowed, as milliseconds: at least 1 ms, at most a day.
std::optional<int> seconds_ms(const std::string& text) {
  char* end = nullptr;
  double s = std::strtod(text.c_str(), &end);
  // strtod must use the whole text. "0.0004" is 0.4 ms and fails, as do negatives, infinity and
  // NaN. 86400 is the top, 86400000 ms, which fits an int.
  if (text.empty() || *end != '\0' || !std::isfinite(s) || s * 1000 < 1 || s > 86400) return std::nullopt;
  // Rounded to the nearest millisecond: "0.0015" becomes 2.
  return static_cast<int>(std::lround(s * 1000));
}



// The offer folder must hold a version before the server starts; what it leaves
// out is said once here.
bool check_update_folder(const std::string& dir, std::string* out) {
  UpdateOffer offer;
  std::string error;
  std::vector<std::string> skipped;
  // Only a load failure stops the start; files left out of the offer are printed but allowed.
  if (!load_update_offer(dir, &offer, &error, &skipped)) {
    std::fprintf(stderr, "brisko-server: --updates: %s\n", error.c_str());
    return false;
  }
  for (const auto& path : skipped) std::fprintf(stderr, "brisko-server: --updates: not offered: %s\n", path.c_str());
  *out = dir;
  return true;
}

// The dotted IPv4 address a host name or address stands for (the first, when it
// has several); nullopt with the reason in *why when it stands for none. Asked
// before anything is made, so a mistyped host leaves no data folder behind.
std::optional<std::string> ipv4_of(const std::string& host, std::string* why) {
  // An IPv6 literal gets a clear reason here instead of the resolver's message.
  if (host.find(':') != std::string::npos) {
    *why = "an IPv6 address; the server listens on IPv4";
    return std::nullopt;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A host name may need a resolver lookup; only IPv4 stream addresses are asked for.
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    *why = rc != 0 ? ::gai_strerror(rc) : "no IPv4 address";
    return std::nullopt;
  }
  // Frees the whole address list on each return from here on.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  char text[INET_ADDRSTRLEN] = {};
  // AF_INET in the hints makes each result a sockaddr_in.
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
    *why = "no IPv4 address";
    return std::nullopt;
  }
  return std::string(text);
}

void declare_serve(Command& c) {
  c.Add("--data", "DIR", "The server's data folder (made when missing, owner-only)")->required();
  c.Add("--host", "ADDRESS", "IPv4 address, or host name, to listen on (127.0.0.1)");
  c.Add("--port", "N", "Port to listen on; 0 picks a free one (0)");
  c.Add("--idle-timeout", "S", "Seconds of silence that close a connection (600)");
  c.Add("--wait-interval", "S", "Seconds between \"still working\" statuses while storing a file (10)");
  c.Add("--login-timeout", "S", "Seconds for the whole login (30)");
  c.Add("--request-timeout", "S",
        "Seconds for a request's whole frame, and before a body must come at 1024 bytes a second (30)");
  c.Add("--max-connections", "N", "Connections served at once, 0 for no cap (1000)");
  c.Add("--max-per-address", "N", "Connections served at once from one address, 0 for no cap (500)");
  c.Add("--max-pending-logins", "N",
        "Connections not logged in yet served at once; when full, the oldest of the address with most of them "
        "is dropped; 0 for no cap (200)");
  c.Add("--max-definitions", "N", "Definitions per account, 0 for no cap (100)");
  c.Add("--updates", "DIR", "The program update offered to clients (DIR/version, DIR/files/)");
  c.Add("--log", "FILE", "Log to this file, rotated by size, instead of standard error");
  c.Add("--log-size", "BYTES", "Bytes of the log file past which a new one begins (10485760)");
  c.Add("--log-keep", "N", "Old log files kept, FILE.1 to FILE.N (5)");
}

int serve(Command& c) {
  // Options not given keep the values ServerOptions starts with.
  ServerOptions o;
  o.data_dir = c.Value("--data");
  if (c.Given("--host")) {
    std::string why;
    auto address = ipv4_of(c.Value("--host"), &why);
    if (!address) return usage("--host " + c.Value("--host") + ": " + why);
    o.host = *address;
  }
  if (c.Given("--port")) {
    auto p = number(c.Value("--port"), 0, 65535);
    if (!p) return usage("--port must be 0 to 65535");
    o.port = static_cast<int>(*p);
  }
  // A field pointer per option lets one loop check and set all four timeouts.
  struct Timeout {
    const char* option;
    int* ms;
  } timeouts[] = {{"--idle-timeout", &o.idle_timeout_ms},
                  {"--wait-interval", &o.wait_interval_ms},
                  {"--login-timeout", &o.login_timeout_ms},
                  {"--request-timeout", &o.request_timeout_ms}};
  for (const Timeout& t : timeouts) {
    if (!c.Given(t.option)) continue;
    auto ms = seconds_ms(c.Value(t.option));
    if (!ms) return usage(std::string(t.option) + " must be a positive number of seconds, at most 86400");
    *t.ms = *ms;
  }
  // Caps: 0 lifts one.
  struct Cap {
    const char* option;
    size_t* value;
  } caps[] = {{"--max-connections", &o.max_connections},
              {"--max-per-address", &o.max_per_address},
              {"--max-pending-logins", &o.max_pending_logins},
              {"--max-definitions", &o.max_definitions}};
  for (const Cap& cap : caps) {
    if (!c.Given(cap.option)) continue;
    // One billion is the top of every cap; 0 passes and lifts it.
    auto n = number(c.Value(cap.option), 0, 1'000'000'000);
    if (!n) return usage(std::string(cap.option) + " must be a whole number, 0 for no limit");
    *cap.value = static_cast<size_t>(*n);
  }

  if (c.Given("--log")) o.log_file = c.Value("--log");
  if (c.Given("--log-size")) {
    // Between 4096 bytes and 2^40 bytes.
    auto n = number(c.Value("--log-size"), 4096, 1ull << 40);
    if (!n) return usage("--log-size must be a number of bytes, at least 4096");
    o.log_max_bytes = *n;
  }
  if (c.Given("--log-keep")) {
    auto n = number(c.Value("--log-keep"), 0, 1000);
    if (!n) return usage("--log-keep must be 0 to 1000");
    o.log_keep = static_cast<int>(*n);
  }

  // Each connection holds a socket and its own handle on the index: take every
  // descriptor the system allows, so the caps, not the descriptors, bound them.
  rlimit files{};
  // Only the soft limit rises, to the hard one; a failure here is ignored and the old limit stays.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  // Every thread inherits the mask, so only the wait below takes these signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server exists, so threads it starts later inherit the mask.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A write to a closed socket then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  std::string updates;
  // Checked before the server is built, so a bad folder exits with 1 and nothing listens.
  if (c.Given("--updates") && !check_update_folder(c.Value("--updates"), &updates)) return 1;

  BackupServer server(o);
  // The route is held until serve returns.
  const DeltaMessageRoute delta_messages = server.RouteDeltaMessages();
  add_update_offer(server, updates);
  add_mail_command(server);
  add_restore_commands(server);
  add_deletion_commands(server);
  add_config_commands(server);
  if (!server.Start()) {
    std::fprintf(stderr, "brisko-server: %s\n", server.Error().c_str());
    return 1;
  }
  // Scripts read the port from this first line.
  std::printf("LISTENING %s %d\n", server.Host().c_str(), server.Port());
  std::fflush(stdout);
  server.Log(LogLevel::Info, server.Describe());
  int sig = 0;
  // sigwait returns nonzero only on error; it is then called again.
  while (sigwait(&stop, &sig) != 0) {
  }
  server.Stop();
  // The set holds only SIGINT and SIGTERM, so anything but SIGINT is SIGTERM.
  server.Log(LogLevel::Info, std::string("stopped (") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ")");
  return 0;
}

void declare_account(Command& c) {
  c.Add("--data", "DIR", "The server's data folder")->required();
  c.Add("--group", "G", "The account's group, 0 to 65535")->required();
  c.Add("--number", "N", "The account's number, 0 to 4294967295")->required();
}

// Both bounds come from the types the values are stored in, so the casts below lose nothing.
bool read_account(Command& c, uint16_t* group, uint32_t* number_out, std::string* why) {
  auto gv = number(c.Value("--group"), 0, std::numeric_limits<uint16_t>::max());
  // The comma operator sets the reason, then returns false.
  if (!gv) return *why = "--group must be 0 to 65535", false;
  auto nv = number(c.Value("--number"), 0, std::numeric_limits<uint32_t>::max());
  if (!nv) return *why = "--number must be 0 to 4294967295", false;
  *group = static_cast<uint16_t>(*gv);
  *number_out = static_cast<uint32_t>(*nv);
  return true;
}

void declare_add_user(Command& c) {
  declare_account(c);
  c.Add("--password", "P", "The account's access password")->required();
  c.Add("--quota", "BYTES", "Bytes the account may keep on the server")->required();
  c.Add("--client", "DIR", "The client's program folder, given its key store, account and password files")
      ->required();
  c.app->add_flag("--keep-key")->description("Keep the key store already in the client's folder");
  c.Add("--server-port", "N", "The server's port in a parameter file written here (7950)");
  c.app->add_flag("--reset-password")->description("Give an existing account a new password instead of refusing it");
}

int add_user_command(Command& c) {
  std::string why;
  NewUser u;
  u.data_dir = c.Value("--data");
  if (!read_account(c, &u.group, &u.number, &why)) return usage(why);
  u.password = c.Value("--password");
  u.client_dir = c.Value("--client");
  // At most INT64_MAX bytes; the value is stored unsigned.
  auto q = number(c.Value("--quota"), 0, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  if (!q) return usage("--quota must be a number of bytes");
  u.quota = *q;
  if (u.password.empty()) return usage("--password must not be empty");
  u.keep_key = c.Given("--keep-key");
  u.reset_password = c.Given("--reset-password");
  if (c.Given("--server-port")) {
    // Unlike serve's --port, 0 is refused: the client needs a real port.
    auto p = number(c.Value("--server-port"), 1, 65535);
    if (!p) return usage("--server-port must be 1 to 65535");
    u.server_port = static_cast<int>(*p);
  }
  AddedUser added;
  if (!add_user(u, &why, &added)) {
    std::fprintf(stderr, "brisko-server: add-user: %s\n", why.c_str());
    return 1;
  }
  std::string files;
  // Joins the written file names with ", ".
  for (const auto& f : added.client_files) files += (files.empty() ? "" : ", ") + f;
  std::printf("account %u/%u %s in %s with a quota of %" PRIu64 " bytes; client files written: %s\n",
              static_cast<unsigned>(u.group), static_cast<unsigned>(u.number),
              added.created ? "created" : "given a new password", u.data_dir.c_str(), u.quota, files.c_str());
  return 0;
}

void declare_block_user(Command& c) {
  declare_account(c);
  c.app->add_flag("--unblock")->description("Lift the block instead");
}

int block_user_command(Command& c) {
  std::string why;
  uint16_t group = 0;
  uint32_t num = 0;
  if (!read_account(c, &group, &num, &why)) return usage(why);
  // Blocks unless --unblock is given.
  if (!block_user(c.Value("--data"), group, num, !c.Given("--unblock"), &why)) {
    std::fprintf(stderr, "brisko-server: block-user: %s\n", why.c_str());
    return 1;
  }
  return 0;
}

void declare_summary(Command& c) {
  c.Add("--data", "DIR", "The server's data folder")->required();
  c.app->add_flag("--bytes")->description("Sizes as plain numbers of bytes");
}

int summary_command(Command& c) {
  std::string why;
  std::string text;
  if (!store_summary(c.Value("--data"), c.Given("--bytes"), &text, &why)) {
    std::fprintf(stderr, "brisko-server: summary: %s\n", why.c_str());
    return 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

int server_main(int argc, char** argv) {
  CLI::App app("The backup server of Brisko Copia Remota, and its admin commands.", "brisko-server");
  app.set_version_flag("--version", "brisko-server " BRISKO_VERSION_TEXT, "Print the version and exit");
  // Exactly one subcommand must be named; CLI11 reports anything else as a parse error.
  app.require_subcommand(1);
  struct Entry {
    const char* name;
    const char* what;
    void (*declare)(Command&);
    int (*run)(Command&);
    Command command;
  } entries[] = {
      {"serve", "Serve clients until SIGINT or SIGTERM", declare_serve, serve, {}},
      {"add-user", "Create an account and its client's key store, account and password files", declare_add_user,
       add_user_command, {}},
      {"block-user", "Block an account's logins, or lift the block", declare_block_user, block_user_command, {}},
      {"summary", "List, read only, what the data folder stores for each account", declare_summary,
       summary_command, {}},
  };
  for (Entry& e : entries) {
    // The subcommand belongs to app; its pointer is kept in the entry for declaring options and
    // for the check after parsing.
    e.command.app = app.add_subcommand(e.name, e.what);
    e.declare(e.command);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // app.exit prints the help or version text and returns exit code 0.
    return app.exit(e);  // --help or --version, on standard output
  } catch (const CLI::ParseError& e) {
    return usage(e.what());
  }
  for (Entry& e : entries)
    if (e.command.app->parsed()) return e.run(e.command);
  return usage("no command");
}

}  // namespace brisko::server
