// What a descriptor the board left the door is: a board names the caller's
// line by its number (DOOR32.SYS line 2), and only an open socket or
// terminal can carry a caller.
#pragma once

namespace pc {

enum class Descriptor {
  Closed,  // not open in this process (or not a valid number)
  Socket,
  Terminal,
  Other,  // a file, a pipe, a device that is no terminal
};

Descriptor describeDescriptor(int fd);

}  // namespace pc
