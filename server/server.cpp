#include "server/server.h"

#include <cerrno>

#include "platform/errors.h"

namespace brisko::server {

bool BackupServer::Start() {
  if (options_.idle_timeout_ms < 1 || options_.wait_interval_ms < 1) {
    error_ = "the idle time-out and the wait interval must be positive";
    return false;
  }
  if (!store_.Open(options_.data_dir)) {
    error_ = "index: " + store_.Error();
    return false;
  }
  if (!listener_.Listen(options_.host, options_.port)) {
    error_ = "listen on " + options_.host + ":" + std::to_string(options_.port) + ": " + errno_text_of(errno);
    return false;
  }
  listener_.Start([this](TcpConnection& conn) {
    Session session(conn, store_, options_, extra_);
    session.Run();
  });
  return true;
}

void BackupServer::Stop() { listener_.Stop(); }

}  // namespace brisko::server
