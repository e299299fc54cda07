/*
 * Checks the conversions between text and numbers: val reads a number from text, toInt16 and
 * toInt32 round and throw pc::DosError when out of range, and the rest turn numbers into text.
 */
#include "run/numbers.h"

#include <gtest/gtest.h>

#include "pc/error.h"

namespace {

TEST(Val, TakesTheNumberAtTheStart) {
  struct Case {
    const char* text;
    double want;
  };
  // Blanks are skipped even between digits, so "1 2" is 12. Reading stops at the first character
  // that cannot continue the number, and text without a number gives 0.
  for (auto c : std::initializer_list<Case>{{"45", 45},
                                            {"  45  ", 45},
                                            {"", 0},
                                            {"abc", 0},
                                            {"12abc", 12},
                                            {"-7", -7},
                                            {"2.5", 2.5},
                                            {"1 2", 12},
                                            {"1E3", 1000},
                                            {"19200 BAUD", 19200}}) {
    EXPECT_DOUBLE_EQ(kv::val(c.text), c.want) << c.text;
  }
}

TEST(ToInt16, RoundsHalvesToEvenAndChecksTheRange) {
  EXPECT_EQ(kv::toInt16(2.5), 2);
  EXPECT_EQ(kv::toInt16(3.5), 4);
  EXPECT_EQ(kv::toInt16(-2.5), -2);
  EXPECT_EQ(kv::toInt16(32767), 32767);
  EXPECT_EQ(kv::toInt16(-32768), -32768);
  try {
    // One past the top of the range; 6 is the number of "Overflow".
    kv::toInt16(32768);
    FAIL();
  } catch (const pc::DosError& e) {
    EXPECT_EQ(e.number(), 6);
  }
  EXPECT_THROW(kv::toInt16(32767.5), pc::DosError);  // rounds to 32768
  EXPECT_EQ(kv::toInt32(2147483647.0), 2147483647);
  EXPECT_THROW(kv::toInt32(2147483648.0), pc::DosError);
}

TEST(NumberText, HasTheLeadingBlankOrMinus) {
  // The blank holds the place of the minus sign; printNumber adds another behind, digits has
  // neither.
  EXPECT_EQ(kv::str(17), " 17");
  EXPECT_EQ(kv::str(-3), "-3");
  EXPECT_EQ(kv::printNumber(17), " 17 ");
  EXPECT_EQ(kv::digits(17), "17");
}

}  // namespace
