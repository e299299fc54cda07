#include "support/telnetclient.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace kvtest {

TelnetClient::TelnetClient(int socket, const std::string& terminal) : socket_(socket) {
  tty_ = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (tty_ >= 0 && ::tcgetattr(tty_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(tty_, TCSANOW, &t);
  }
  static const telnet_telopt_t options[] = {{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                            {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                            {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
                                            {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
                                            {-1, 0, 0}};
  telnet_ = telnet_init(options, &TelnetClient::event, 0, this);
  thread_ = std::thread([this] { run(); });
}

TelnetClient::~TelnetClient() {
  stop_ = true;
  thread_.join();
  telnet_free(telnet_);
  if (tty_ >= 0) ::close(tty_);
}

void TelnetClient::event(telnet_t*, telnet_event_t* ev, void* self) {
  static_cast<TelnetClient*>(self)->onEvent(*ev);
}

void TelnetClient::onEvent(const telnet_event_t& ev) {
  switch (ev.type) {
    case TELNET_EV_DATA:
      if (::write(tty_, ev.data.buffer, ev.data.size) < 0) stop_ = true;
      break;
    case TELNET_EV_SEND:
      if (::send(socket_, ev.data.buffer, ev.data.size, MSG_NOSIGNAL) < 0) stop_ = true;
      break;
    case TELNET_EV_DO:
      ++commandsSeen;
      if (ev.neg.telopt == TELNET_TELOPT_NAWS) {
        nawsOn = true;
        const unsigned char size[] = {0, 80, 0, 25};
        telnet_subnegotiation(telnet_, TELNET_TELOPT_NAWS, reinterpret_cast<const char*>(size),
                              sizeof size);
      }
      if (ev.neg.telopt == TELNET_TELOPT_BINARY) binaryOn = true;
      break;
    case TELNET_EV_DONT:
      ++commandsSeen;
      if (ev.neg.telopt == TELNET_TELOPT_NAWS) {
        nawsOn = false;
        nawsTurnedOff = true;
      }
      if (ev.neg.telopt == TELNET_TELOPT_BINARY) binaryOn = false;
      break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT: ++commandsSeen; break;
    case TELNET_EV_TTYPE:
      if (ev.ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, "XTERM");
      break;
    default: break;
  }
}

void TelnetClient::run() {
  char buf[4096];
  while (!stop_) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {tty_, POLLIN, 0}};
    if (::poll(fds, 2, 50) <= 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = ::read(socket_, buf, sizeof buf);
      if (n <= 0) return;
      telnet_recv(telnet_, buf, static_cast<size_t>(n));
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::read(tty_, buf, sizeof buf);
      if (n > 0) telnet_send(telnet_, buf, static_cast<size_t>(n));
    }
  }
}

}  // namespace kvtest
