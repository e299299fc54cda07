// SHOWFILE: an ANSI screen in one piece, or a text page by page (21 lines).
// The file's bytes go to the caller as they are; locally they go through
// the console device, which draws ANSI sequences the same way. The file is
// read a piece at a time, so a screen of any size goes out in bounded
// memory, its first bytes leaving before the rest is read.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "flow/lintel.h"
#include "run/dosutil.h"
#include "run/errors.h"
#include "run/numbers.h"
#include "run/serial.h"
#include "screen/display.h"

namespace kv {
namespace {

constexpr int kPageLines = 21;
// An ANSI screen goes to the line this much at a time: a pseudo-terminal
// holds about 13 KiB, so one slice waits there while the next is drawn
// locally (64 KiB at a time was about a fifth slower on a 10 MB screen).
constexpr size_t kSliceBytes = 8 * 1024;

// "[s" (the tail of ESC "[s", save cursor) in one of the first three lines
// marks a screen drawn with an ANSI editor. The lines are scanned as they
// are read, never kept: a first line may be the whole of a large file.
bool isAnsiScreen(pc::TextStream& probe) {
  int lineEnds = 0;
  bool afterCr = false, afterBracket = false;
  for (std::string_view piece = probe.readPiece(); !piece.empty(); piece = probe.readPiece()) {
    for (const char c : piece) {
      if (c == '\n' && afterCr) {  // the LF of a CR LF
        afterCr = false;
        continue;
      }
      afterCr = c == '\r';
      if (c == '\r' || c == '\n') {
        if (++lineEnds == 3) return false;
        afterBracket = false;
        continue;
      }
      if (afterBracket && c == 's') return true;
      afterBracket = c == '[';
    }
  }
  return false;
}

// The joined lines: every line end dropped, the lines counted (CR LF is one
// line end, a last line without one counts too). Carries its state from
// piece to piece. The line ends are found with memchr and the text between
// them copied whole: this runs over every byte of a screen.
struct Joiner {
  int64_t lines = 0;
  bool afterCr = false;
  bool inLine = false;  // bytes since the last line end

  static const char* find(const char* from, const char* end, char c) {
    const void* at = std::memchr(from, c, static_cast<size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
  }

  // Writes the piece without its line ends to out; returns the length.
  size_t join(std::string_view piece, char* out) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    const char* cr = find(p, end, '\r');
    const char* lf = find(p, end, '\n');
    size_t n = 0;
    while (p < end) {
      const char* stop = std::min(cr, lf);
      if (stop > p) {
        std::memcpy(out + n, p, static_cast<size_t>(stop - p));
        n += static_cast<size_t>(stop - p);
        afterCr = false;
        inLine = true;
      }
      if (stop == end) break;
      if (*stop == '\r') {
        ++lines;
        afterCr = true;
        cr = find(stop + 1, end, '\r');
      } else {
        if (!afterCr) ++lines;  // the LF of a CR LF ends no second line
        afterCr = false;
        lf = find(stop + 1, end, '\n');
      }
      inLine = false;
      p = stop + 1;
    }
    return n;
  }
  int64_t total() const { return lines + (inLine ? 1 : 0); }
};

// The count of an ANSI screen's lines held as far as it fits (a screen taller
// than 32,767 lines leaves the tracked row there; the next text clamps it).
int16_t saturated16(int64_t v) { return static_cast<int16_t>(std::min<int64_t>(v, INT16_MAX)); }

void showAnsiScreen(Door& door, pc::TextStream& file) {
  CallerState& cs = door.cs;
  const auto joined = std::make_unique<char[]>(pc::TextStream::kPieceBytes);
  Joiner joiner;
  for (std::string_view piece = file.readPiece(); !piece.empty(); piece = file.readPiece()) {
    std::string_view out(joined.get(), joiner.join(piece, joined.get()));
    while (!out.empty()) {
      // A caller who hangs up in the middle of a large screen ends the visit here.
      CHECKEVENTS(door);
      const std::string_view slice = out.substr(0, kSliceBytes);
      out.remove_prefix(slice.size());
      // The slice before goes on the line now, so that the line sends it
      // while this one is drawn locally; a screen of one slice goes out
      // with the menu after it, in one write, as before.
      if (cs.LocalMode == 0) {
        if (door.com) door.com->flush();
        SENDCOM(door, slice);
      }
      if (cs.DisplayOn == -1) door.pc.console.write(slice);
    }
  }
  if (cs.DisplayOn == -1) door.pc.console.write("\r\n");
  if (cs.LocalMode == 0) SENDCOM(door, std::string_view("\0", 1));
  cs.CursorRow = saturated16(joiner.total());
}

void showLines(Door& door, pc::TextStream& file, int16_t showMode) {
  CallerState& cs = door.cs;
  int page = 1;
  while (!file.eof()) {
    // A caller who hangs up in the middle of a long file ends the visit here.
    CHECKEVENTS(door);
    std::string line = file.readLine();
    if (showMode == 2) {
      SHOWTEXT(door, line, {.row = cs.CursorRow, .col = cs.CursorCol});
    } else {
      if (cs.DisplayOn == -1) {
        door.pc.console.setColor(15, 0);
        door.pc.console.write(line + "\r\n");
      }
      if (cs.LocalMode == 0) SENDCOM(door, line + std::string(1, '\0') + cs.LineEnd);
    }
    cs.CursorRow = checked16(int64_t{cs.CursorRow} + 1);
    cs.CursorCol = 1;
    if (++page == kPageLines + 1) {
      MOREPROMPT(door);
      if (upper(cs.InputLine) == "E") break;
      page = 1;
      CLEARSCREEN(door, 0);
    }
  }
}

}  // namespace

void SHOWFILE(Door& door, std::string& fileName, int16_t pauseAfter, int16_t showMode) {
  trapped(door, Module::Lintel, [&] {
    fileName = trim(fileName);
    if (CANOPEN(door, fileName) == 0) {
      NEWLINES(door, 1);
      SHOWTEXT(door, "File not found!",
               {.fore = 12, .bell = true, .newline = true, .centre = true});
      PAUSESECS(door, 2);
      return;
    }
    if (showMode == 1)
      CLEARSCREEN(door, 0);
    else
      SHOWTEXT(door, "", {.row = 1, .col = 1});

    bool ansi = false;
    {
      pc::TextStream probe = door.pc.files.openStream(fileName);
      ansi = isAnsiScreen(probe);
    }
    pc::TextStream file = door.pc.files.openStream(fileName);
    // An empty file has no line to test: it shows nothing.
    if (!file.eof()) {
      if (ansi)
        showAnsiScreen(door, file);
      else
        showLines(door, file, showMode);
    }
    if (pauseAfter == 1) PRESSENTER(door);
  });
}

}  // namespace kv
