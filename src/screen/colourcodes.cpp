// The colour-code interpreter and the ANSI colour pairs.
//
// The coloured form is edited in place, pair by pair, exactly as the door
// always built it: the head keeps its colours, the stretch gets the code's
// colour, the tail goes back to the base colour (never to an enclosing
// stretch's). `mask` runs alongside the coloured form and marks which bytes
// are text (1) and which are sequences put in by us (0); the plain form is
// the text bytes at the end. Caller text may hold ESC bytes of its own, so
// the sequences cannot be told apart by looking at the bytes.
#include <array>

#include "run/errors.h"
#include "screen/colour.h"
#include "screen/display.h"

namespace kv {
namespace display {
namespace {

constexpr std::array<std::string_view, 16> kFore = {
    "\x1b[0;30;", "\x1b[0;34;", "\x1b[0;32;", "\x1b[0;36;", "\x1b[0;31;", "\x1b[0;35;",
    "\x1b[0;33;", "\x1b[0;37;", "\x1b[1;30;", "\x1b[1;34;", "\x1b[1;32;", "\x1b[1;36;",
    "\x1b[1;31;", "\x1b[1;35;", "\x1b[1;33;", "\x1b[1;37;"};
constexpr std::array<std::string_view, 8> kBack = {"40m", "44m", "42m", "46m",
                                                   "41m", "45m", "43m", "47m"};
constexpr std::string_view kReset = "\x1b[0m";

// The colour a code character stands for, or -1 when it is no code.
int codeColour(unsigned char c) {
  switch (c) {
    case '@': return 11;
    case '^': return 12;
    case '|': return 13;
    case '{': return 14;
    case '}': return 15;
    case '~': return 9;
    case '`': return 10;
    default: return -1;
  }
}

// Replaces count bytes at pos of both the coloured form and the mask by an
// inserted sequence.
void insertSeq(std::string& s, std::string& mask, size_t pos, size_t count, std::string_view seq) {
  s.replace(pos, count, seq.data(), seq.size());
  mask.replace(pos, count, seq.size(), '\0');
}

}  // namespace

std::string_view foreSequence(int16_t fore, bool ansiMode) {
  if (!ansiMode || fore < 0 || fore > 15) return kFore[15];
  return kFore[static_cast<size_t>(fore)];
}

std::string_view backSequence(int16_t back, bool ansiMode) {
  if (!ansiMode || back < 0 || back > 7) return kBack[0];
  return kBack[static_cast<size_t>(back)];
}

size_t writePairs(char* out, int16_t fore, int16_t back, bool blink, bool ansiMode) {
  const std::string_view f = foreSequence(fore, ansiMode), b = backSequence(back, ansiMode);
  size_t n = 0;
  const int copies = blink && fore > 7 ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    n += f.copy(out + n, f.size());
    n += b.copy(out + n, b.size());
  }
  if (blink) out[fore > 7 ? kPairLen + 2 : 2] = '5';
  return n;
}

void appendPairs(std::string& out, int16_t fore, int16_t back, bool blink, bool ansiMode) {
  char buf[kMaxPairsLen];
  out.append(buf, writePairs(buf, fore, back, blink, ansiMode));
}

void buildForms(std::string_view text, int16_t fore, int16_t back, bool blink, bool literal,
                bool ansiMode, std::string& coloured, std::string& plain, std::string& mask) {
  coloured.clear();
  appendPairs(coloured, fore, back, blink, ansiMode);
  const size_t lead = coloured.size();
  coloured.append(text.data(), text.size());
  if (literal) {
    plain.assign(text.data(), text.size());
    return;
  }
  mask.assign(lead, '\0');
  mask.append(text.size(), '\1');

  char seq[kReset.size() + kMaxPairsLen];
  kReset.copy(seq, kReset.size());
  // Code characters before `from` were found to have no partner, and taking
  // a pair out never gives them one.
  size_t from = lead;
  for (;;) {
    // The first code character that has a partner later on. Only the last
    // occurrence of each of the seven codes lacks one, so this stays linear.
    size_t open = std::string::npos, close = std::string::npos;
    for (size_t k = from; k < coloured.size(); ++k) {
      if (codeColour(static_cast<unsigned char>(coloured[k])) < 0) continue;
      close = coloured.find(coloured[k], k + 1);
      if (close != std::string::npos) {
        open = k;
        break;
      }
    }
    if (open == std::string::npos) break;
    int colour = codeColour(static_cast<unsigned char>(coloured[open]));
    bool stretchBlinks = false;
    size_t prefix = 0;
    const auto before = [&](size_t back1) { return coloured[open - back1]; };
    if (open >= 2 &&
        ((before(2) == '%' && before(1) == '*') || (before(2) == '*' && before(1) == '%'))) {
      colour -= 8;
      stretchBlinks = true;
      prefix = 2;
    } else if (open >= 1 && before(1) == '*') {
      colour -= 8;
      prefix = 1;
    } else if (open >= 1 && before(1) == '%') {
      stretchBlinks = true;
      prefix = 1;
    }

    // The tail first, so the head's positions stay valid.
    size_t n = kReset.size() + writePairs(seq + kReset.size(), fore, back, blink, ansiMode);
    insertSeq(coloured, mask, close, 1, {seq, n});
    n = kReset.size() + writePairs(seq + kReset.size(), static_cast<int16_t>(colour), back,
                                   stretchBlinks, ansiMode);
    insertSeq(coloured, mask, open - prefix, prefix + 1, {seq, n});
    from = open - prefix;
  }

  plain.clear();
  for (size_t k = lead; k < coloured.size(); ++k)
    if (mask[k]) plain += coloured[k];
}

}  // namespace display

void ANSICOLOR(Door& door, int16_t fore, int16_t back, std::string& foreSeq, std::string& backSeq) {
  trapped(door, Module::Display, [&] {
    const bool ansiMode = door.cs.AnsiMode != 0;
    foreSeq.assign(display::foreSequence(fore, ansiMode));
    backSeq.assign(display::backSequence(back, ansiMode));
  });
}

ShownText colourCodes(const std::string& text, int16_t fore, int16_t back, int16_t blink,
                      bool literal, bool ansiMode) {
  ShownText shown;
  std::string mask;
  display::buildForms(text, fore, back, blink != 0, literal, ansiMode, shown.coloured, shown.plain,
                      mask);
  return shown;
}

}  // namespace kv
