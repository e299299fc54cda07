// The door application's main flow: start-up and lock, title and main menu,
// hand-over to the retrieval programs, activity log and the menu exits.
#pragma once
#include "lintel/door.h"

namespace kv {

// Runs the main flow. Ends by throwing ProgramEnd or HandOver, as every
// road of the door does.
[[noreturn]] void KVARN(Door& door);

}  // namespace kv
