// The door's loop: its one wait, the pauses, and the check between steps
// for the carrier-lost event.
#pragma once
#include <cstdint>

#include "run/door.h"

namespace kv {

// Puts everything on the line and on the sysop's screen, then sleeps until
// input arrives or the monotonic deadline passes. Every wait of the door
// goes through here.
void IDLE(Door& door, int64_t deadlineMs);

// Waits n units of 18 BIOS ticks; acts on the carrier-lost event and on
// SIGHUP/SIGTERM while it waits. 0 returns at once.
void PAUSESECS(Door& door, int16_t n);
// Waits up to n seconds, less when a key is pressed on the local keyboard
// (the key is taken). Used by the error report and the early ends.
void WAITLOCALKEY(Door& door, int16_t seconds);

// Runs the door's carrier-lost handler (Door::carrierLost) when the
// carrier-lost event (or SIGHUP/SIGTERM) is pending.
void CHECKEVENTS(Door& door);

}  // namespace kv
