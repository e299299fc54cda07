// The frame every retrieval program runs in: start, back to the door, and
// the road when the door cannot be started again.
#include <cstdio>
#include <string>
#include <vector>

#include "flow/kvarn.h"
#include "flow/lintel.h"
#include "flow/program.h"
#include "module/module.h"
#include "module/screens.h"
#include "pc/charset.h"
#include "pc/env.h"
#include "pc/marker.h"
#include "pc/settings.h"
#include "pc/workfiles.h"
#include "run/errorlog.h"
#include "run/errors.h"
#include "run/numbers.h"
#include "run/serial.h"
#include "screen/display.h"

namespace kv {
namespace {

void note(Door& door, const std::string& what) {
  noteError(door.pc.files, door.pc.clock, nodeText(door.cs) + what, door.pc.lastResort);
}

std::string doorProgram(Door& door) {
  if (door.pc.settings.door && !door.pc.settings.door->empty()) return *door.pc.settings.door;
  // Installed side by side: kvarn beside kvtape.
  std::string self = door.pc.process.ownPath();
  auto slash = self.find_last_of('/');
  return slash == std::string::npos ? "kvarn" : self.substr(0, slash + 1) + "kvarn";
}

// The door would not start again: the caller is told, and the visit ends
// here as the door's own end does (drop file back, the board reloads).
[[noreturn]] void doorNotStarted(Door& door, const HandOver& h, int dosError) {
  CallerState& cs = door.cs;
  if (cs.LocalMode == 0 && door.comOpened && !door.com) {
    try {
      OPENCOM(door, cs.ComPort);
      ARMCARRIER(door);
    } catch (const pc::DosError&) {
      CARRIERLOST(door);
    }
  }
  note(door, h.program + " could not be started again (" +
                 errorMessage(static_cast<int16_t>(dosError)) + "), visit ended");
  NEWLINES(door, 1);
  SHOWTEXT(door, "Kelvarn could not be started again.", {.fore = 12, .newline = 1});
  PAUSESECS(door, 3);
  DOOREND(door, "Y");
}

}  // namespace

void MODULESTART(Door& door) {
  CallerState& cs = door.cs;
  cs.DoorName = kDoorName;
  cs.DoorVersion = kDoorVersion;
  DOORSTART(door);
  // The visit's lock the door passed on: held again by this process, so the
  // module's ends are the visit's (the drop file written back).
  try {
    door.marker =
        pc::VisitMarker::reclaim(door.pc.files.resolve(pc::workfiles::kMarker), door.pc.settings);
  } catch (const pc::DosError&) {
  }
  if (!door.marker) moduleNote(door, "started without the visit's lock (not from the door?)");
  readLastConfigItems(door);
  ANSITEST(door);
  if (door.pc.files.exists(pc::workfiles::kTime)) carryEarlierRuns(door);
  if (door.pc.visitTaken) door.pc.visitTaken();
}

void BACKTODOOR(Door& door) {
  // The marker goes, as the contract says; the lock stays with this process
  // into the door.
  door.pc.files.remove(pc::workfiles::kMarker);
  HandOver h;
  h.program = doorProgram(door);
  h.argv = door.pc.argv;
  if (h.argv.empty()) h.argv.push_back(h.program);
  h.argv[0] = h.program;
  // The lock goes back with the caller into the door.
  if (door.marker) h.env.push_back(door.marker->passOn());
  if (door.com) door.com->flush();
  throw h;
}

void updateMinutesLeft(Door& door) {
  pc::LocalTime t = door.minuteClock.now(door.pc.clock);
  timeBookkeeping(door.cs, t.hour, t.minute);
}

int runModule(void (*screen)(Door&), const std::vector<std::string>& argv) {
  pc::Settings settings = pc::Settings::read(pc::RealEnv{});
  return runProgram(settings, argv,
                    {"kvtape",
                     [screen](Door& door) {
                       MODULESTART(door);
                       screen(door);
                       BACKTODOOR(door);
                     },
                     doorNotStarted});
}

std::string shownAsIs(std::string_view text) {
  std::string out;
  pc::Utf8Decoder().decode(text, out);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '.';  // no key, no escape
    switch (c) {
      case '@': c = static_cast<char>(0xF8); break;  // the degree sign stands nearest
      case '^': c = '\''; break;
      case '|': c = static_cast<char>(0xB3); break;
      case '{': c = '('; break;
      case '}': c = ')'; break;
      case '~': c = '-'; break;
      case '`': c = '\''; break;
      default: break;
    }
  }
  return out;
}

std::string sizeText(int64_t bytes) {
  char buf[32];
  if (bytes < 10 * 1024) {
    std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>((bytes + 512) / 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return buf;
}

int64_t lineSpeed(const Door& door) {
  const double bps = val(door.cs.BaudRate);
  return door.cs.LocalMode == 1 || bps < 300 ? 115200 : static_cast<int64_t>(bps);
}

int64_t downloadMinutes(const Door& door, int64_t bytes) {
  const int64_t perMinute = lineSpeed(door) / 10 * 60;
  const int64_t m = (bytes + perMinute - 1) / perMinute;
  return m < 1 ? 1 : m;
}

}  // namespace kv
