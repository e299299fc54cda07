// kvarn: builds the Linux platform, runs the door, and carries out the way
// it ended (exit code, or exec of a retrieval program). The sysop's terminal
// is put back on every way out.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dropfiles/door32.h"
#include "flow/kvarn.h"
#include "pc/attach.h"
#include "pc/attachclient.h"
#include "pc/clock.h"
#include "pc/comport.h"
#include "pc/console.h"
#include "pc/env.h"
#include "pc/error.h"
#include "pc/files.h"
#include "pc/process.h"
#include "pc/screen.h"
#include "pc/settings.h"
#include "pc/terminal.h"
#include "pc/wait.h"
#include "run/door.h"
#include "run/errors.h"
#include "screen/display.h"

namespace {

// Puts what is still queued on the caller's line (when asked) and releases
// the port. Closing never hangs up, so a caller handed to a module program
// keeps the line.
void releaseLine(kv::Door& door, bool flush) {
  if (!door.com) return;
  try {
    if (flush) door.com->flush();
    // What a protocol layer turned on goes off before the board or the
    // module gets the line.
    door.com->handBack();
  } catch (...) {
  }
  door.pc.wait.remove(door.com.get());
  try {
    door.com->close();
  } catch (...) {
  }
  door.com.reset();
}

// A failure nothing inside the door reported: the sysop reads it on stderr
// and in LINTEL.ERR.
void reportFailure(pc::Files& files, pc::Clock& clock, const std::string& what) {
  std::fprintf(stderr, "kvarn: %s\n", what.c_str());
  kv::noteError(files, clock, what);
}

std::string dosText(int number) {
  return std::string(kv::errorMessage(static_cast<int16_t>(number)));
}

// --help and --version answer at once: no configuration path begins with
// "--", and a sysop asking must not get the big ERROR screen.
bool answeredOption(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string arg = argv[1];
  if (arg == "--version") {
    std::printf("%s%s\n", kv::kDoorName, kv::kDoorVersion);
  } else if (arg == "--help") {
    std::printf(
        "usage: kvarn CONFIGFILE [/N | /%%IRQ%%]\n"
        "       kvarn --attach [DOORDIR]\n"
        "       kvarn --help | --version\n"
        "%s%s, a tape-retrieval door for bulletin boards. Start it in the door\n"
        "directory with the path of its configuration file; the drop file it names\n"
        "says who the caller is. See kvarn(1) and the sysop's guide,\n"
        "/usr/share/doc/kelvarn/sysop-guide.md from the package (make install:\n"
        "PREFIX/share/doc/kelvarn, /usr/local by default).\n",
        kv::kDoorName, kv::kDoorVersion);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Every setting, read once: nothing after this reads the environment.
  pc::Settings settings = pc::Settings::read(pc::RealEnv{});
  // The sysop's terminal attaching to a running door: a program of its own.
  if (argc >= 2 && std::string(argv[1]) == "--attach")
    return pc::runAttachClient(std::vector<std::string>(argv + 2, argv + argc), settings);
  if (answeredOption(argc, argv)) return 0;

  pc::Signals& signals = pc::Signals::install();
  pc::RealClock clock;
  pc::LinuxFiles files(settings, ".");
  pc::Screen screen;
  pc::Console console(screen);

  std::vector<std::string> args(argv, argv + argc);
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }

  // A DOOR32.SYS says where its caller is: settled first, before the sysop's
  // console may take stdio and while the door has no socket or terminal of
  // its own that a stale handle on line 2 could be taken for.
  const kv::Door32Start door32 = kv::door32CallerLine(settings, files, commandLine);
  if (door32.setting) settings.decideCom1(*door32.setting);
  for (const std::string& note : door32.notes) {
    kv::noteError(files, clock, note);
    if (door32.contradicted) std::fprintf(stderr, "kvarn: %s\n", note.c_str());
  }

  std::unique_ptr<pc::Terminal> terminal;
  try {
    std::string why;
    terminal = pc::makeTerminal(settings, &why);
    if (!why.empty())
      kv::noteError(files, clock, "sysop console not available, running without it: " + why);
  } catch (const pc::DosError& e) {
    // A console setting that cannot be used must not keep the caller out,
    // nor end with an exit code a board may take for a log-off.
    reportFailure(files, clock,
                  std::string("sysop console not available, running without it: ") + e.what());
    terminal = std::make_unique<pc::HeadlessTerminal>();
  }
  pc::RealWait wait(clock);
  // The sysop's console: the local one and a sysop who attaches from elsewhere.
  pc::AttachConsole sysop(*terminal, wait, &signals);
  struct RestoreOnExit {
    pc::Terminal& t;
    ~RestoreOnExit() { t.restore(); }
  } restoreOnExit{sysop};

  wait.add(&sysop);
  wait.add(&signals);
  pc::RealProcess process;

  kv::Platform platform{
      .clock = clock,
      .settings = settings,
      .files = files,
      .screen = screen,
      .console = console,
      .terminal = sysop,
      .wait = wait,
      .process = process,
      // Speed 0 keeps the speed the board left; handshake 3 is XON/XOFF and RTS/CTS.
      .openCom = [&settings](int port) { return pc::openComPort(port, 0, 3, settings); },
      .hangupRequested = [&signals] { return signals.hangupRequested(); },
      .commandLine = commandLine,
      .argv = args,
      .lastResort = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }};
  // Served once the visit is this door's: doors turned away by the marker
  // never race the one that holds it for the socket's name.
  platform.visitTaken = [&] {
    if (std::string why = sysop.serve("."); !why.empty())
      kv::noteError(files, clock, "sysop console not served for kvarn --attach: " + why);
  };
  kv::Door door(platform);

  // The visit runs until it ends or hands over. A hand-over whose program
  // cannot be started comes back here and the visit goes on at the menu.
  std::optional<std::pair<kv::HandOver, int>> failed;
  for (;;) {
    try {
      if (failed) {
        auto f = std::move(*failed);
        failed.reset();
        kv::RESUMEVISIT(door, f.first, f.second);
      }
      kv::KVARN(door);
    } catch (const kv::ProgramEnd& end) {
      releaseLine(door, true);
      sysop.restore();
      if (!end.why.empty()) {
        // Not a visit's own end: say why where the sysop can read it. With
        // no console that showed it, one line on stderr.
        const bool told = terminal->headless();
        if (told) std::fprintf(stderr, "kvarn: %s\n", end.why.c_str());
        if (end.logged)
          kv::noteError(files, clock, kv::nodeText(door.cs) + end.why,
                        told ? std::function<void(const std::string&)>{} : platform.lastResort);
      }
      // As the DOS hook did: a code SETEXITCODE kept wins over the one the
      // program would end with.
      return door.exitCodeSet ? door.exitCode : end.exitCode;
    } catch (const kv::HandOver& h) {
      sysop.suspend();
      // The module's visit has no console: the attached sysop is let go.
      sysop.stop("The door handed the caller to " + h.program + "; attach again when it is back.");
      releaseLine(door, false);
      int rc = process.execInPlace(h.program, h.argv, h.env);
      // Still here: the program would not start. The door is whole; take
      // the terminal and the caller back.
      sysop.resume();
      sysop.serve(".");
      failed.emplace(h, rc);
    } catch (const pc::DosError& e) {
      releaseLine(door, true);
      sysop.restore();
      reportFailure(files, clock,
                    "run-time error " + std::to_string(e.number()) + " (" + dosText(e.number()) +
                        "), visit ended: " + e.what());
      return door.exitCode;
    } catch (const std::exception& e) {
      releaseLine(door, true);
      sysop.restore();
      reportFailure(files, clock, std::string("internal failure, visit ended: ") + e.what());
      return door.exitCode;
    } catch (...) {
      releaseLine(door, true);
      sysop.restore();
      reportFailure(files, clock, "internal failure, visit ended");
      return door.exitCode;
    }
  }
}
