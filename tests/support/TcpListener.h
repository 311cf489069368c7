// A bare TCP listener on loopback that never accepts: a stand-in for a service of another
// protocol (an FTP server, say) that a test expects nobody to reach. The kernel completes the
// handshake of a connection into the backlog, so a client that connected shows up there.
//
//   vqtest::TcpListener ftp;
//   ... a transfer that must not go to "ftp://127.0.0.1:" + std::to_string(ftp.Port()) ...
//   EXPECT_FALSE(ftp.SomeoneConnected());
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqtest {

class TcpListener {
 public:
  TcpListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 8) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
  }
  ~TcpListener() {
    if (m_fd >= 0) ::close(m_fd);
  }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  bool Started() const { return m_port > 0; }
  int Port() const { return m_port; }
  // Whether a connection is waiting in the backlog (looked at now, without waiting).
  bool SomeoneConnected() const {
    pollfd entry{m_fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace vqtest
