/*
 * Puts libtelnet between a socket and a terminal. Bytes from the socket go into telnet_recv and
 * come back as data events for the terminal; bytes typed at the terminal go into telnet_send and
 * come back as send events for the socket. Negotiation events set the atomic flags, which tests
 * can read while the relay's thread runs.
 */
#include "support/telnetclient.h"

#include <libtelnet.h>

namespace kvtest {

TelnetClient::TelnetClient(int socket, const std::string& terminal) {
  // The second column is what this client agrees to do, the third what it lets the door do; -1
  // ends the table. It is static because libtelnet keeps the pointer and does not copy the table.
  static const telnet_telopt_t options[] = {{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                            {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                            {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
                                            {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
                                            {-1, 0, 0}};
  // The protocol state must exist before the relay, whose callbacks use it.
  telnet_ = telnet_init(options, &TelnetClient::event, 0, this);
  relay_ = std::make_unique<SocketRelay>(
      socket, terminal,
      [this](const SocketRelay& r, const char* b, size_t n) {
        via_ = &r;
        telnet_recv(telnet_, b, n);
        return true;
      },
      [this](const SocketRelay& r, const char* b, size_t n) {
        via_ = &r;
        telnet_send(telnet_, b, n);
        return true;
      });
}

TelnetClient::~TelnetClient() {
  relay_.reset();  // its thread is done with telnet_
  telnet_free(telnet_);
}

void TelnetClient::event(telnet_t*, telnet_event_t* ev, void* self) {
  static_cast<TelnetClient*>(self)->onEvent(*ev);
}

void TelnetClient::onEvent(const telnet_event_t& ev) {
  switch (ev.type) {
    case TELNET_EV_DATA: via_->writeTerminal(ev.data.buffer, ev.data.size); break;
    case TELNET_EV_SEND: via_->writeSocket(ev.data.buffer, ev.data.size); break;
    case TELNET_EV_DO:
      ++commandsSeen;
      if (ev.neg.telopt == TELNET_TELOPT_NAWS) {
        nawsOn = true;
        // NAWS sends width and height as two bytes each, high byte first: 0, 80 is 80 columns and
        // 0, 25 is 25 rows.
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
        // This flag stays set if NAWS comes on again, so a test can still see that it was once
        // turned off.
        nawsTurnedOff = true;
      }
      if (ev.neg.telopt == TELNET_TELOPT_BINARY) binaryOn = false;
      break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT: ++commandsSeen; break;
    case TELNET_EV_TTYPE:
      // Only a request for the type is answered.
      if (ev.ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, "XTERM");
      break;
    default: break;
  }
}

}  // namespace kvtest
