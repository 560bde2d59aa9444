#pragma once
// A loopback port for a program the test starts and that binds the port itself.
// A port the kernel handed out for port 0 and that was closed again may go to any
// other socket's bind or connect before the program binds it; one below the
// kernel's range for those is never handed out, so only another test's explicit
// choice could take it, and each process starts its search at a place of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace brisko::test {

inline bool loopback_port_bindable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A port nobody holds now, outside the automatic range; 0 when none is found.
inline int free_loopback_port() {
  constexpr int kFirst = 10000;
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  const int span = low - kFirst;
  if (span <= 0) return 0;
  // Scattered: processes started one after the other have neighbouring ids.
  const int start = static_cast<int>(static_cast<long long>(::getpid()) * 7919 % span);
  for (int i = 0; i < span; ++i) {
    const int port = kFirst + (start + i) % span;
    if (loopback_port_bindable(port)) return port;
  }
  return 0;
}

}  // namespace brisko::test
