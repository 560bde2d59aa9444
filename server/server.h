#pragma once
// The backup server: the index and the stored files under its data folder, and a
// listener whose every connection is one Session on a thread of its own.
#include <memory>
#include <string>

#include "codec/delta_messages.h"
#include "platform/tcp_server.h"
#include "server/session.h"
#include "server/store.h"
#include "server/ticker.h"

namespace brisko::server {

class BackupServer {
 public:
  explicit BackupServer(ServerOptions options) : shared_(std::move(options)) {}
  ~BackupServer();
  BackupServer(const BackupServer&) = delete;
  BackupServer& operator=(const BackupServer&) = delete;

  // Handlers of further requests; only before Start.
  void AddCommand(uint8_t command, CommandHandler handler) { extra_[command] = std::move(handler); }

  // Opens the index, clears what an earlier run left half-done and starts
  // listening; false with the reason in Error().
  bool Start();
  // Ends every connection and stops listening; the counts of lines held back are
  // written then.
  void Stop();

  // A line in the server's log.
  void Log(LogLevel level, const std::string& text) { shared_.Log(level, text); }
  // The delta library's own lines go to this server's log, as warnings within the
  // bound of lines anyone can cause, while the result lives.
  [[nodiscard]] DeltaMessageRoute RouteDeltaMessages();
  // Where it listens, where its data and log are, and its limits: the start-up line.
  std::string Describe() const;

  const std::string& Error() const { return error_; }
  const std::string& Host() const { return listener_.Host(); }
  int Port() const { return listener_.Port(); }
  // The server's own handle on the index (each connection has another).
  Store& Index() { return store_; }
  ContentFiles& Files() { return shared_.files; }
  size_t ActiveConnections() { return listener_.ActiveConnections(); }

 private:
  ServerShared shared_;
  CommandTable extra_;
  Store store_;
  std::unique_ptr<Durability> durability_;
  // Writes the counts of lines held back once their period has passed.
  std::unique_ptr<Ticker> held_lines_;
  TcpServer listener_;
  std::string error_;
};

}  // namespace brisko::server
