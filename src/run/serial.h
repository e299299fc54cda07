// The serial-port interface the door relies on, over pc/comport.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "run/door.h"

namespace kv {

// How OPENCOM opens the line; the door always opens it as the defaults say,
// OPENCOM(door, {.port = cs.ComPort, .irq = cs.IrqNumber}).
struct ComOpts {
  int16_t port = 0;  // 1-4 COM1-COM4; 0 opens nothing
  int16_t irq = 0;   // 0: the port's usual line
  int16_t dataBits = 8;
  int16_t parity = 0;
  int32_t speed = 0;      // 0 keeps the speed and format the board left
  int16_t handshake = 3;  // 3: XON/XOFF and RTS/CTS
};
void OPENCOM(Door& door, const ComOpts& opts);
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
void decideCharset(Door& door, bool utf8);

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
