// The door: caller state, what the drop-file reader kept, the error state,
// the open files, and the platform it runs on. One Door is passed to every
// procedure; there are no other globals.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/comport.h"
#include "pc/console.h"
#include "pc/files.h"
#include "pc/marker.h"
#include "pc/process.h"
#include "pc/screen.h"
#include "pc/settings.h"
#include "pc/terminal.h"
#include "pc/wait.h"
#include "run/callerkeys.h"
#include "run/callerstate.h"
#include "run/kept.h"

namespace kv {

// The pieces of the platform layer a door runs on. The real program builds
// them from Linux; tests build them from the fakes.
struct Platform {
  pc::Clock& clock;
  // The settings, read once at the start (the DOOR32.SYS caller's line
  // decided in them).
  const pc::Settings& settings;
  pc::Files& files;
  pc::Screen& screen;
  pc::Console& console;
  pc::Terminal& terminal;
  pc::Wait& wait;
  pc::Process& process;
  // Opens COMn (pc::openComPort, or a fake).
  std::function<std::unique_ptr<pc::ComPort>(int port)> openCom;
  // SIGHUP/SIGTERM seen (nullptr in tests that do not use signals).
  std::function<bool()> hangupRequested;
  // The program's command line after the program name, as the board gave it.
  std::string commandLine;
  // The program's own argv, kept for the hand-over.
  std::vector<std::string> argv;
  // What DOSVERSION reports.
  int16_t dosMajor = 5, dosMinor = 0;
  // Where a note goes that LINTEL.ERR could not take (the real program's
  // stderr); empty = nowhere.
  std::function<void(const std::string&)> lastResort = {};
  // The visit is this door's (the marker is taken): the real program starts
  // serving its console to `kvarn --attach` here, so only the one door that
  // holds a directory's visit ever serves it. Empty in tests.
  std::function<void()> visitTaken = {};
};

// The input loop's times. Durations are on the monotonic clock, so a step of
// the system clock neither ends a visit nor lengthens it.
struct InputTimes {
  int64_t lastKeyMs = 0;         // the last key from either side; 0: none yet
  bool askedAgain = false;       // the last GETLINE gave up on its time limit
  int32_t refreshedMinute = -1;  // minute of day of GETLINE's last bookkeeping
  // A caller's character that came in the same pass as the sysop's: taken
  // at the next pass instead of lost.
  std::string callerHeld;
  // A chat or the sysop's shell cleared the screens: what was asked must be
  // shown again.
  enum class Lost { None, Chat, Shell } screenLost = Lost::None;
};

// The caller's picture while the local display is off (F9): what is sent
// to the caller is drawn here too, so that F9 on shows the door's screen as
// it is, not a blank one.
struct HiddenPicture {
  explicit HiddenPicture(const pc::Screen& shown) : screen(shown) {}
  pc::Screen screen;
  pc::Console console{screen};
};

struct ErrorState {
  int16_t number = 0;  // 0 = no error being handled
  int32_t line = 0;
  std::string detail;  // what failed: the file or setting
};

struct Door {
  explicit Door(Platform& p) : pc(p) {}
  Platform& pc;
  CallerState cs;
  DropKept kept;
  ErrorState err;

  // The serial port (COMn) while it is open; nullptr in local mode.
  std::unique_ptr<pc::ComPort> com;
  // The protocol layers (telnet, character set) of a closed line: a re-open
  // within the run puts them back over the new line, state and all.
  std::unique_ptr<pc::LineLayer> lineLayers;
  bool comOpened = false;  // OPENCOM ran at least once
  bool carrierEventArmed = false;
  // The carrier-lost handler CHECKEVENTS runs (the flow's CARRIERLOST);
  // none: the program just ends.
  void (*carrierLost)(Door&) = nullptr;

  // Configuration file #1, left open by DOORSTART for the main flow.
  std::optional<pc::TextReader> config;

  // The in-use marker this visit holds (nullptr until the main flow took it).
  std::unique_ptr<pc::VisitMarker> marker;

  InputTimes input;
  std::unique_ptr<HiddenPicture> hidden;  // while DisplayOn is 0
  // The caller's escape sequences, taken whole across passes and calls.
  CallerKeys callerKeys;
  // The time of day the board's minutes are counted in: the clock as the
  // door found it, moved on by the monotonic clock.
  pc::SteadyTimeOfDay minuteClock;

  int exitCode = 0;  // SETEXITCODE
  bool exitCodeSet = false;
  bool ending = false;     // DOOREND is running: no second carrier-lost road
  bool endLogged = false;  // the activity log has the visit's closing line
};

}  // namespace kv
