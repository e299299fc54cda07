// Sending files to the caller with lrzsz (Debian's sz, run as a child):
// its bytes go through the module's own line layers, so a telnet line gets
// its 0xFF doubled and a UTF-8 caller's line is left binary for the
// transfer; what the caller sends goes to sz unchanged.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "run/door.h"

namespace kv {

enum class Protocol { Zmodem, Ymodem, Xmodem };
const char* protocolName(Protocol p);  // "ZMODEM" ...

struct Sent {
  enum class How { Sent, Failed, Cancelled, HungUp, NotStarted };
  How how = How::Failed;
  int status = -1;         // sz's exit status
  uint64_t lineBytes = 0;  // what sz put on the line
};

// The sz command line for a file: `sz -b [--ymodem|--xmodem] PATH`, sz
// found on PATH.
std::vector<std::string> senderArgv(Door& door, Protocol p, const std::string& path);

// Sends one file (a path in the door directory). `progress` is told the
// bytes sz has put on the line so far. A hang-up stops sz and returns
// HungUp: the caller of SENDFILE ends the visit. Five Ctrl-X in a row from
// the caller is a cancel.
Sent SENDFILE(Door& door, const std::string& path, Protocol p,
              const std::function<void(uint64_t)>& progress = {});

}  // namespace kv
