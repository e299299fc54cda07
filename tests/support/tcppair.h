// A TCP connection on loopback, as a board or a socat bridge hands the
// door one: the door's end (inherited by a program started after it) and
// the caller's (close-on-exec). Both are closed with the pair.
#pragma once

namespace kvtest {

struct TcpPair {
  // smallBuffers > 0: the caller receives and the door's end sends through
  // buffers of about that many bytes, so a large send is still going out
  // when the caller stops reading.
  explicit TcpPair(int smallBuffers = 0);
  ~TcpPair();
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
  int door = -1, caller = -1;  // -1 when the connection could not be made
};

}  // namespace kvtest
