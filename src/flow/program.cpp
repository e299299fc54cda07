#include "flow/program.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dropfiles/door32.h"
#include "pc/attach.h"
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
#include "run/errorlog.h"
#include "run/errors.h"

namespace kv {
namespace {

// Puts what is still queued on the caller's line (when asked) and releases
// the port. Closing never hangs up, so a caller handed to a module program
// keeps the line.
void releaseLine(Door& door, bool flush) {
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
void reportFailure(const std::string& program, pc::Files& files, pc::Clock& clock,
                   const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), what.c_str());
  noteError(files, clock, what);
}

std::string dosText(int number) { return std::string(errorMessage(static_cast<int16_t>(number))); }

}  // namespace

int runProgram(pc::Settings& settings, const std::vector<std::string>& args,
               const ProgramFlow& flow) {
  pc::Signals& signals = pc::Signals::install();
  pc::RealClock clock;
  pc::LinuxFiles files(settings, ".");
  pc::Screen screen;
  pc::Console console(screen);

  std::string commandLine;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += args[i];
  }

  // A DOOR32.SYS says where its caller is: settled first, before the sysop's
  // console may take stdio and while the door has no socket or terminal of
  // its own that a stale handle on line 2 could be taken for.
  const Door32Start door32 = door32CallerLine(settings, files, commandLine);
  if (door32.setting) settings.decideCom1(*door32.setting);
  for (const std::string& note : door32.notes) {
    noteError(files, clock, note);
    if (door32.contradicted) std::fprintf(stderr, "%s: %s\n", flow.name.c_str(), note.c_str());
  }

  std::unique_ptr<pc::Terminal> terminal;
  try {
    std::string why;
    terminal = pc::makeTerminal(settings, &why);
    if (!why.empty())
      noteError(files, clock, "sysop console not available, running without it: " + why);
  } catch (const pc::DosError& e) {
    // A console setting that cannot be used must not keep the caller out,
    // nor end with an exit code a board may take for a log-off.
    reportFailure(flow.name, files, clock,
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

  Platform platform{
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
      noteError(files, clock, "sysop console not served for kvarn --attach: " + why);
    else if (!sysop.placeNote().empty())
      noteError(files, clock, sysop.placeNote());
  };
  Door door(platform);

  // The visit runs until it ends or hands over. A hand-over whose program
  // cannot be started comes back here and the visit goes on at the menu.
  std::optional<std::pair<HandOver, int>> failed;
  for (;;) {
    try {
      if (failed) {
        auto f = std::move(*failed);
        failed.reset();
        flow.resume(door, f.first, f.second);
      }
      flow.run(door);
    } catch (const ProgramEnd& end) {
      releaseLine(door, true);
      sysop.restore();
      if (!end.why.empty()) {
        // Not a visit's own end: say why where the sysop can read it. With
        // no console that showed it, one line on stderr.
        const bool told = terminal->headless();
        if (told) std::fprintf(stderr, "%s: %s\n", flow.name.c_str(), end.why.c_str());
        if (end.logged)
          noteError(files, clock, nodeText(door.cs) + end.why,
                    told ? std::function<void(const std::string&)>{} : platform.lastResort);
      }
      // As the DOS hook did: a code SETEXITCODE kept wins over the one the
      // program would end with.
      return door.exitCodeSet ? door.exitCode : end.exitCode;
    } catch (const HandOver& h) {
      sysop.suspend();
      // The module's visit has no console: the attached sysop is let go.
      sysop.stop(flow.name == "kvarn" ? "The door handed the caller to " + h.program +
                                            "; attach again when it is back."
                                      : "The caller went back to the door; attach again.");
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
      reportFailure(flow.name, files, clock,
                    "run-time error " + std::to_string(e.number()) + " (" + dosText(e.number()) +
                        "), visit ended: " + e.what());
      return door.exitCode;
    } catch (const std::exception& e) {
      releaseLine(door, true);
      sysop.restore();
      reportFailure(flow.name, files, clock,
                    std::string("internal failure, visit ended: ") + e.what());
      return door.exitCode;
    } catch (...) {
      releaseLine(door, true);
      sysop.restore();
      reportFailure(flow.name, files, clock, "internal failure, visit ended");
      return door.exitCode;
    }
  }
}

}  // namespace kv
