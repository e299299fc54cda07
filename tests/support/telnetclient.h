// A caller's telnet client for the end-to-end tests: libtelnet on the
// caller's end of a socket, relayed to a terminal emulator's device. It
// agrees to what a door asks for (echo on the door's side, go-ahead
// suppressed, binary, the window size 80x25 while NAWS is on, the terminal
// type XTERM) and keeps what is on.
#pragma once
#include <atomic>
#include <string>
#include <thread>

struct telnet_t;
union telnet_event_t;

namespace kvtest {

class TelnetClient {
 public:
  TelnetClient(int socket, const std::string& terminal);
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;
  bool ok() const { return tty_ >= 0 && telnet_; }

  std::atomic<bool> nawsOn{false}, binaryOn{false}, nawsTurnedOff{false};
  std::atomic<int> commandsSeen{0};  // negotiations of any kind from the door

 private:
  static void event(telnet_t*, telnet_event_t* ev, void* self);
  void onEvent(const telnet_event_t& ev);
  void run();
  int socket_;
  int tty_ = -1;
  telnet_t* telnet_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kvtest
