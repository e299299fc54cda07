// The serial-port interface the door relies on, over pc/comport.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "door/door.h"

namespace kv {

void OPENCOM(Door& door, int16_t port, int16_t irq, int16_t dataBits, int16_t parity, int32_t speed,
             int16_t handshake);
void CLOSECOM(Door& door);
void FLUSHCOM(Door& door);
int16_t COMWAITING(Door& door);
int16_t READCOM(Door& door);
int16_t NOCARRIER(Door& door);
void SETDTR(Door& door, int16_t on);
void SENDCOM(Door& door, std::string_view text);

void ARMCARRIER(Door& door);  // the carrier-lost event on, with CARRIERLOST as handler
void DISARMCARRIER(Door& door);
// True when the armed event was raised (the caller's line is gone), or
// SIGHUP/SIGTERM arrived. The framework checks it between steps.
bool carrierEventPending(Door& door);

}  // namespace kv
