// The caller's escape sequences: taken whole however slowly they come, a key
// without a character or nothing for a report, and nothing that can hold the
// input loop (a lone Esc, a sequence that stops or never ends).
#include "run/callerkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kv::CallerKeys;

struct Piece {
  int64_t gapMs;  // before these bytes, then one byte each gapMs apart
  std::string bytes;
};

struct Case {
  const char* what;
  std::vector<Piece> pieces;
  std::string typed;  // the characters taken as typed
  int keys;           // whole key sequences
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class CallerKeysCase : public ::testing::TestWithParam<Case> {};

TEST_P(CallerKeysCase, TakesSequencesWhole) {
  CallerKeys k;
  std::string typed;
  int keys = 0;
  int64_t now = 1'000'000;
  for (const Piece& p : GetParam().pieces) {
    for (char ch : p.bytes) {
      now += p.gapMs;
      const CallerKeys::Taken t = k.take(static_cast<uint8_t>(ch), now);
      if (t.kind == CallerKeys::Kind::Char) typed += static_cast<char>(t.ch);
      if (t.kind == CallerKeys::Kind::Key) ++keys;
    }
  }
  EXPECT_EQ(typed, GetParam().typed);
  EXPECT_EQ(keys, GetParam().keys);
}

const std::string kDigits100(100, '1');

INSTANTIATE_TEST_SUITE_P(
    Bytes, CallerKeysCase,
    ::testing::Values(
        Case{"cursor keys", {{1, "\x1b[A\x1b[B\x1bOC\x1bOD"}}, "", 4},
        Case{"function keys", {{1, "\x1b[15~\x1b[21~\x1bOP\x1b[1;5A"}}, "", 4},
        Case{"a key between letters", {{1, "ab\x1b[Dc"}}, "abc", 1},
        Case{"cursor position report", {{1, "\x1b[1;1R"}}, "", 0},
        Case{"report trickled, 0.4 s a byte", {{400, "\x1b[1;1R"}}, "", 0},
        Case{"key trickled, 1.9 s a byte", {{1900, "\x1b[B"}}, "", 1},
        Case{"device attributes", {{1, "\x1b[?1;2c\x1b[>0;95;0c"}}, "", 0},
        Case{"Esc alone, then a letter", {{1, "\x1b"}, {3000, "R"}}, "R", 0},
        Case{"Esc and a letter at once", {{1, "\x1bhi"}}, "hi", 0},
        Case{"a sequence that stops", {{1, "\x1b[1;1"}, {3000, "R"}}, "R", 0},
        Case{"Enter inside a sequence", {{1, "\x1b[1\r"}}, "\r", 0},
        Case{"Esc Esc and a key", {{1, "\x1b\x1b[B"}}, "", 1},
        Case{"a parameter run without end", {{1, "\x1b[" + kDigits100}}, std::string(70, '1'), 0},
        Case{"high bytes are the loop's to ignore", {{1, "\x1b[\xe9x"}}, "\xe9x", 0}));

TEST(CallerKeysAnsiTest, TheTailOfACutOffAnswerIsAReport) {
  CallerKeys k;
  k.insideReport(1000);
  EXPECT_EQ(k.take('1', 1400).kind, CallerKeys::Kind::Nothing);
  EXPECT_EQ(k.take('R', 1800).kind, CallerKeys::Kind::Nothing);
  const CallerKeys::Taken t = k.take('R', 2200);
  EXPECT_EQ(t.kind, CallerKeys::Kind::Char) << "the report has ended";
  EXPECT_EQ(t.ch, 'R');
}

}  // namespace
