/*
 * Connects two loopback sockets in a single thread, through a listener that lives only as long as
 * the constructor.
 */
#include "support/tcppair.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

namespace kvtest {

TcpPair::TcpPair(int smallBuffers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one, and getsockname writes it back into the address
  // that connect uses.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The receive buffer is set before connect because TCP settles its window scaling during the
    // handshake.
    if (smallBuffers > 0)
      ::setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &smallBuffers, sizeof smallBuffers);
    // The kernel completes the connection from the listen backlog, so connect returns before
    // accept is called.
    if (::connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      door = ::accept(listener, nullptr, nullptr);
    if (door >= 0 && smallBuffers > 0)
      ::setsockopt(door, SOL_SOCKET, SO_SNDBUF, &smallBuffers, sizeof smallBuffers);
  }
  if (listener >= 0) ::close(listener);
}

TcpPair::~TcpPair() {
  for (int fd : {door, caller})
    if (fd >= 0) ::close(fd);
}

}  // namespace kvtest
