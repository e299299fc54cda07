// Whatever a caller sends, through the whole door: the ANSI test, the title
// prompt, the main menu and its commands, at any pace. The visit may only
// end as the door's roads end it (ProgramEnd, or a hand-over); the drop file
// must come back whole.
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

// Byte 0: flags (bit 0 the terminal answers the ANSI test, bit 1 the module
// programs may be started, bits 2-7 the pace); the rest arrives as the
// caller's keys, in chunks of up to eight bytes.
inline int caller(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t f = data[0];
  kvtest::Rig rig;
  rig.platform.commandLine = "KVARN.CFG";
  rig.write("KVARN.CFG", kvtest::kvarnConfig("DOOR.SYS", "Fuzz BBS"));
  const std::string original = kvtest::DoorSys::remote().text();
  rig.write("DOOR.SYS", original);
  if (f & 2)
    for (const char* m : {"MODULE1.EXE", "MODULE2.EXE", "MODULE3.EXE"}) {
      rig.write(m, "#!/bin/sh\n");
      rig.process.executable.insert(rig.dir / m);
    }
  const bool answers = f & 1;
  rig.line.onSend = [&rig, answers](pc::FakeComPort& l, std::string_view chunk) {
    if (answers && chunk.find("\x1b[6n") != std::string_view::npos)
      l.arriveAt(rig.clock.monotonicMs() + 50, "\x1b[12;40R");
  };
  const int64_t pace = 1 + (f >> 2) * 250;  // ms between chunks: 1 ms to about 16 s
  int64_t at = 2500;                        // after the ANSI test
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
    KV_CHECK(rig.read("DOOR.SYS") == original);  // a hand-over writes nothing back
    return 0;
  }
  KV_CHECK(!"the main flow returned");
  return 0;
}

}  // namespace kvfuzz
