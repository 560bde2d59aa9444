#pragma once
// The remote-launch listener: another program opens a TCP connection, sends one
// line "LB|<S or A>|<C or I>|<definition name>" and gets a two-letter answer; an
// accepted line starts a backup of that definition through the job starter.
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "core/job_requests.h"
#include "platform/tcp_server.h"

namespace brisko {

// Longest request line accepted, without its CR LF; a longer one is answered "E5".
constexpr size_t LAUNCH_LINE_MAX = 4096;
// Time a caller has, from its connection, to send the whole line.
constexpr int LAUNCH_LINE_TIMEOUT_MS = 60000;
// Connections served at once. One more closes the oldest that has not sent its
// whole line yet, so idle callers never keep out a caller with a line to send;
// when every one has sent its line (backups it waits for), the new one is closed
// as soon as it is accepted.
constexpr size_t LAUNCH_CONNECTIONS_MAX = 32;
// Seconds between two red lines about connections closed for that cap.
constexpr int LAUNCH_REFUSAL_LINE_SECONDS = 60;

struct RemoteLaunchOptions {
  std::string host;  // API_IP
  int port = 0;      // API_PORT; 0 picks a free one (tests)
  int line_timeout_ms = LAUNCH_LINE_TIMEOUT_MS;
  size_t max_line = LAUNCH_LINE_MAX;
  size_t max_connections = LAUNCH_CONNECTIONS_MAX;
};

// A request line that passed the syntax checks.
struct LaunchRequest {
  char mode = 0;  // 'S' answer after the backup, 'A' answer at once
  char type = 0;  // 'C' full, 'I' incremental
  std::string name;
};

// The syntax checks in their order: "" when the line is well formed (the name is
// then still to be found), else the answer "E1" to "E4".
std::string check_launch_request(const std::string& line, LaunchRequest& out);

// Server id of the named definition, 0 when it cannot be had. A definition still
// without an id is registered through a schedule sync and looked up once more
// (repeated set on that second look-up).
uint32_t find_definition_id(const std::string& name, bool repeated, JobStarter& starter);

// The backup a launch of type 'C' or 'I' asks for: the definition with server id
// id made current, a full copy without history, the interrupted copy continued
// while a resume file exists, the live log brought to the front as it starts, and
// the start returning when the backup has ended.
BackupJob remote_launch_job(uint32_t id, char type);

// Runs the backup of the named definition (server id id) and returns when it has ended.
void remote_launch_backup(const std::string& name, uint32_t id, char type, JobStarter& starter);

class RemoteLaunchListener {
 public:
  RemoteLaunchListener(JobStarter& starter, RemoteLaunchOptions options);
  ~RemoteLaunchListener() { Stop(); }
  RemoteLaunchListener(const RemoteLaunchListener&) = delete;
  RemoteLaunchListener& operator=(const RemoteLaunchListener&) = delete;

  // Binds and starts serving; false, after a red status line, when it cannot bind.
  bool Start();
  // Stops accepting and waits for the connections being served.
  void Stop() { server_.Stop(); }
  int Port() const { return server_.Port(); }

  // One connection: read, check, answer, close.
  void Serve(TcpConnection& conn);

 private:
  // A connection closed for the cap, or to make room: counted, and said in a red
  // line at most once a minute.
  void Refused();

  JobStarter& starter_;
  RemoteLaunchOptions options_;
  TcpServer server_;
  std::mutex refused_m_;
  uint32_t refused_ = 0;  // closed since the last line
  std::time_t refusal_line_ = 0;
  bool refusal_said_ = false;
};

// The program's listener on API_IP:API_PORT, made once and kept until the end.
void switch_on_remote_launch(JobStarter& starter);

}  // namespace brisko
