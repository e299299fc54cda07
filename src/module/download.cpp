// D, download (MODULE3): the files the restore put in FILES, sent with
// ZMODEM, YMODEM or XMODEM; a local caller is told where they are.
#include <filesystem>
#include <string>
#include <vector>

#include "flow/kvarn.h"
#include "flow/lintel.h"
#include "module/module.h"
#include "module/screens.h"
#include "module/transfer.h"
#include "pc/error.h"
#include "pc/workfiles.h"
#include "run/numbers.h"
#include "run/serial.h"
#include "screen/display.h"
#include "tape/tape.h"

namespace kv {
namespace {

struct Waiting {
  std::string name;
  int64_t size = 0;
};

// The FILES entries that are files of the door directory now.
std::vector<Waiting> waitingFiles(Door& door) {
  std::vector<Waiting> out;
  for (const std::string& name : readFilesList(door)) {
    try {
      // The try is inside the loop, so one missing file drops out and the rest are still offered.
      out.push_back({door.pc.files.resolve(name), door.pc.files.size(name)});
    } catch (const pc::DosError&) {
      // Listed and gone (or never restored): nothing to send.
    }
  }
  return out;
}

// Restores the sysop's kvtape process made ready since the caller asked:
// into the door directory and FILES, while FILES has room.
void collectReady(Door& door) {
  // No catalogue means no queue to look in: the return leaves no note, and files already in FILES
  // can still be sent.
  if (!door.pc.files.exists(tape::cataloguePath(door.pc.settings, "."))) return;
  std::optional<tape::Catalogue> cat;
  try {
    cat = tape::Catalogue::open(tape::cataloguePath(door.pc.settings, "."), false);
  } catch (const tape::Error& e) {
    moduleNote(door, std::string("the catalogue could not be opened: ") + e.what());
    return;
  }
  std::vector<std::string> listed = readFilesList(door);
  for (const tape::Request& r : cat->requests(door.cs.UserName, tape::Request::State::Ready)) {
    // Tested before each request, since a failed one takes no place: with six listed, the loop
    // goes on until two more are collected or the requests run out.
    if (listed.size() >= kMaxFiles) break;
    const tape::RestoreResult got = tape::collectReady(*cat, r, ".");
    if (!got.ok()) {
      moduleNote(door, "queued restore " + std::to_string(r.id) + " (" + r.path +
                           ") not collected: " + got.reason);
      continue;
    }
    listed.push_back(got.name);
    // Written after each file, so a later failure cannot leave a collected one unlisted.
    writeFilesList(door, listed);
  }
}

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How far, on the sysop's screen only: the caller's line carries the
// protocol meanwhile.
void showProgress(Door& door, const Waiting& f, uint64_t onLine) {
  // Held at 99 because only SENDFILE's result tells whether the file was sent. 500 of 2000 bytes
  // give 25; an empty file gives 99 without a division by zero.
  const int64_t pct =
      f.size > 0 ? std::min<int64_t>(99, static_cast<int64_t>(onLine) * 100 / f.size) : 99;
  std::string line = baseName(f.name) + ": " + std::to_string(pct) + "%, " +
                     sizeText(static_cast<int64_t>(onLine)) + " on the line";
  // Pads or cuts to 78 cells: a shorter text wipes the one before it, and from column 2 the line
  // ends at 79.
  line.resize(78, ' ');
  door.pc.console.setColor(14, 0);
  door.pc.console.locate(22, 2);
  door.pc.console.write(line);
  door.pc.terminal.show(door.pc.screen);
}

// Asks until the key is one it knows. quit is only ever set, never cleared, so it must come in
// false; after Q the protocol returned means nothing, and quit has to be looked at first.
Protocol askProtocol(Door& door, bool& quit) {
  for (;;) {
    NEWLINES(door, 1);
    std::string k = askKey(door,
                           "Protocol: }Z}{)MODEM, }Y}{)MODEM, }X}{)MODEM or }Q}{)uit "
                           "(Enter: ZMODEM) @>@ ");
    NEWLINES(door, 1);
    if (k.empty() || k == "Z") return Protocol::Zmodem;
    if (k == "Y") return Protocol::Ymodem;
    if (k == "X") return Protocol::Xmodem;
    if (k == "Q") {
      quit = true;
      return Protocol::Zmodem;
    }
  }
}

}  // namespace

void DOWNLOADFILES(Door& door) {
  CallerState& cs = door.cs;
  moduleHeading(door, "Download File(s)");
  // Comes before waitingFiles, which reads FILES: a restore collected here is offered on this same
  // screen.
  collectReady(door);
  const std::vector<Waiting> files = waitingFiles(door);
  if (files.empty()) {
    SHOWTEXT(door, "You have no files waiting to be downloaded.", {.fore = 14, .newline = 1});
    SHOWTEXT(door, "Pick files with {R{estore at the main menu first.", {.fore = 11, .newline = 1});
    PRESSENTER(door);
    return;
  }
  int64_t bytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    bytes += files[i].size;
    SHOWTEXT(door, " }" + std::to_string(i + 1) + ".} " + shownAsIs(baseName(files[i].name)),
             {.fore = 15});
    SHOWTEXT(door, "`" + sizeText(files[i].size) + "`", {.col = 30, .newline = 1});
  }
  NEWLINES(door, 1);
  // MinutesLeft is brought up to the clock before it is shown. For the estimate, 2400 bps is 14400
  // bytes a minute, so 100000 bytes count as 7 minutes.
  updateMinutesLeft(door);
  SHOWTEXT(door,
           "About {" + std::to_string(downloadMinutes(door, bytes)) + "{ minute(s) at " +
               std::to_string(lineSpeed(door)) + " bps; `Minutes Left:` " +
               std::to_string(cs.MinutesLeft),
           {.fore = 15, .newline = 1});

  if (cs.LocalMode == 1) {
    // The sysop at the console: nothing to send, the files are here.
    NEWLINES(door, 1);
    SHOWTEXT(door, "You are at the console: the files are in", {.fore = 14, .newline = 1});
    // With the error code, current_path reports a failure instead of throwing, and plain words are
    // shown in its place.
    std::error_code ec;
    const std::string here = std::filesystem::current_path(ec).string();
    SHOWTEXT(door, shownAsIs(ec ? std::string("the door directory") : here),
             {.fore = 15, .newline = 1});
    PRESSENTER(door);
    return;
  }

  bool quit = false;
  const Protocol p = askProtocol(door, quit);
  if (quit) return;
  int sent = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const Waiting& f = files[i];
    if (i > 0) NEWLINES(door, 1);
    const std::string name = shownAsIs(baseName(f.name));
    SHOWTEXT(door,
             "File " + std::to_string(i + 1) + " of " + std::to_string(files.size()) + ": }" +
                 name + "} (" + sizeText(f.size) + "), " + protocolName(p) +
                 ". Start your download now.",
             {.fore = 11, .newline = 1});
    SHOWTEXT(door, "(Ctrl-X five times cancels.)", {.fore = 7, .newline = 1});
    const Sent r = SENDFILE(door, f.name, p, [&](uint64_t n) { showProgress(door, f, n); });
    // CARRIERLOST does not return, so the note has to be written first.
    if (r.how == Sent::How::HungUp) {
      moduleNote(door, baseName(f.name) + ": the caller hung up during the download");
      CARRIERLOST(door);
    }
    // Bytes left over from the protocol would otherwise be taken for keys at the next prompt.
    door.com->discardInput();
    NEWLINES(door, 1);
    if (r.how == Sent::How::Sent) {
      ++sent;
      SHOWTEXT(door, name + ": `sent`.", {.fore = 15, .newline = 1});
      logActivityLine(door, " Downloaded " + baseName(f.name) + " at ");
      continue;
    }
    // The next file would need the same program, so the loop stops instead of repeating the
    // message.
    if (r.how == Sent::How::NotStarted) {
      moduleNote(door, "sz could not be started (install lrzsz)");
      SHOWTEXT(door, "Downloads are not available right now.", {.fore = 12, .newline = 1});
      break;
    }
    // Reached by a cancelled file and by other failures. A cancel ends the whole run; after
    // another failure the next file is still tried.
    SHOWTEXT(door, name + ": ^not sent^.", {.fore = 15, .newline = 1});
    if (r.how == Sent::How::Cancelled) {
      SHOWTEXT(door, "Download cancelled.", {.fore = 14, .newline = 1});
      break;
    }
  }
  // A break above still ends here: three files with the second cancelled give 1 of 3.
  SHOWTEXT(door, std::to_string(sent) + " of " + std::to_string(files.size()) + " file(s) sent.",
           {.fore = 14, .newline = 1});
  PRESSENTER(door);
}

}  // namespace kv
