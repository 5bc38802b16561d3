// Local network helpers for tests and benchmarks.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qlm_overlay::testing {

// A TCP socket bound to a port of the system's choice on 127.0.0.1, and that port.
struct LoopbackSocket {
  int fd;
  int port;
};

inline LoopbackSocket bind_loopback(bool listening) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (listening) ::listen(fd, 1024);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return {fd, ntohs(addr.sin_port)};
}

// A port on 127.0.0.1 that nothing listens on: bound once by the system's choice, then released.
inline int closed_port() {
  const LoopbackSocket s = bind_loopback(false);
  ::close(s.fd);
  return s.port;
}

// A port on 127.0.0.1 that takes connections and never answers: the system completes them into
// a listening socket that is never accepted from. It listens until the process ends.
inline int stalled_port() { return bind_loopback(true).port; }

}  // namespace qlm_overlay::testing
