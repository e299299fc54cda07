// A caller's telnet client for the end-to-end tests: libtelnet on the
// caller's end of a socket, relayed to a terminal emulator's device. It
// agrees to what a door asks for (echo on the door's side, go-ahead
// suppressed, binary, the window size 80x25 while NAWS is on, the terminal
// type XTERM) and keeps what is on.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "support/e2e.h"

struct telnet_t;
union telnet_event_t;

namespace kvtest {

class TelnetClient {
 public:
  TelnetClient(int socket, const std::string& terminal);
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;
  bool ok() const { return telnet_ && relay_->ok(); }

  std::atomic<bool> nawsOn{false}, binaryOn{false}, nawsTurnedOff{false};
  std::atomic<int> commandsSeen{0};  // negotiations of any kind from the door

 private:
  static void event(telnet_t*, telnet_event_t* ev, void* self);
  void onEvent(const telnet_event_t& ev);
  telnet_t* telnet_ = nullptr;
  std::unique_ptr<SocketRelay> relay_;  // after telnet_: its thread uses it
  // The relay the protocol's events go out through: set by the relay's own
  // thread before each call into libtelnet, the only place events come from.
  const SocketRelay* via_ = nullptr;
};

}  // namespace kvtest
