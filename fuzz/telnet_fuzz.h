// Whatever a telnet client sends, through the whole door on a raw telnet
// line with the caller's character set left to the door: negotiations and
// subnegotiations cut anywhere, UTF-8 cut anywhere, at any pace. The visit
// may only end as the door's roads end it; the drop file comes back whole.
#pragma once
#include <cstdint>
#include <string>

#include "check.h"
#include "flow/kvarn.h"
#include "run/errors.h"
#include "support/e2e.h"
#include "support/fakes.h"
#include "support/rig.h"

namespace kvfuzz {

// Byte 0: flags (bit 0 the terminal answers cursor-position requests, bit 1
// it is a UTF-8 one (the probe sees one column), bits 2-7 the pace); the
// rest arrives on the line in chunks of up to eight bytes.
inline int telnet(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t f = data[0];
  kvtest::Rig rig;
  rig.setEnv("KVARN_TELNET", "yes");
  rig.platform.commandLine = "KVARN.CFG";
  rig.write("KVARN.CFG", kvtest::kvarnConfig("DOOR.SYS", "Fuzz BBS"));
  const std::string original = kvtest::DoorSys::remote().text();
  rig.write("DOOR.SYS", original);
  const bool answers = f & 1;
  const bool utf8 = f & 2;
  int requests = 0;
  rig.line.onSend = [&](pc::FakeComPort& l, std::string_view chunk) {
    if (!answers || chunk.find("\x1b[6n") == std::string_view::npos) return;
    // The ANSI test's blank puts the cursor at column 2, the probe's box
    // character at 3 on a UTF-8 terminal and at 5 on a CP437 one.
    const char* at = ++requests == 1 ? "2" : utf8 ? "3" : "5";
    l.arriveAt(rig.clock.monotonicMs() + 50, std::string("\x1b[1;") + at + "R");
  };
  const int64_t pace = 1 + (f >> 2) * 250;  // ms between chunks: 1 ms to about 16 s
  int64_t at = 100;                         // from the door's offers on
  for (size_t i = 1; i < size; i += 8) {
    rig.callerTypes(
        at, std::string(reinterpret_cast<const char*>(data + i), std::min<size_t>(8, size - i)));
    at += pace;
  }
  try {
    kv::KVARN(*rig.door);
  } catch (const kv::ProgramEnd&) {
    KV_CHECK(kvtest::doorSysDefect(rig.read("DOOR.SYS")).empty());
    return 0;
  } catch (const kv::HandOver&) {
    KV_CHECK(rig.read("DOOR.SYS") == original);
    return 0;
  }
  KV_CHECK(!"the main flow returned");
  return 0;
}

}  // namespace kvfuzz
