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
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~TcpListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  bool Started() const { return port_ > 0; }
  int Port() const { return port_; }
  // Whether a connection is waiting in the backlog (looked at now, without waiting).
  bool SomeoneConnected() const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace vqtest
