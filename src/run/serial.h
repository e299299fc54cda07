// The serial-port interface the door relies on, over pc/comport.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "run/door.h"

namespace kv {

// Opens COMn (1-4; 0 opens nothing) as the board left it: its speed and
// format kept, XON/XOFF and RTS/CTS. The interrupt line, data bits and
// parity have no meaning on Linux.
void OPENCOM(Door& door, int16_t port);
void CLOSECOM(Door& door);
void FLUSHCOM(Door& door);
int16_t COMWAITING(Door& door);
int16_t READCOM(Door& door);
int16_t NOCARRIER(Door& door);
void SETDTR(Door& door, int16_t on);
void SENDCOM(Door& door, std::string_view text);

// The caller's character set where KVARN_CHARSET leaves it to the door
// (auto): undecided until the ANSI test's probe decides it.
bool charsetUndecided(Door& door);
// What the caller's telnet client reported about itself; "" and 0 where it
// said nothing (or the line is no telnet line).
struct TelnetReport {
  std::string terminalType;
  int cols = 0, rows = 0;
};
TelnetReport telnetReport(Door& door);
void decideCharset(Door& door, bool utf8);

// The door lets go of the caller's line: the protocol layers turn off what
// they turned on (telnet's window-size reports, binary) before the board or
// a module reads the line again.
void handBackLine(Door& door);

// True when the caller is on a serial device with modem control: only there
// do modem commands and DTR pauses reach a modem (not on a pseudo-terminal,
// a socket or a pipe).
bool modemLine(Door& door);

void ARMCARRIER(Door& door);  // the carrier-lost event on, with CARRIERLOST as handler
void DISARMCARRIER(Door& door);
// True when the armed event was raised (the caller's line is gone), or
// SIGHUP/SIGTERM arrived. The framework checks it between steps.
bool carrierEventPending(Door& door);

}  // namespace kv
