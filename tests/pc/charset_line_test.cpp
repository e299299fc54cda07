// The caller's character set on the line: CP437 out as UTF-8 with escape
// sequences untouched, UTF-8 in as CP437, and nothing changed until the
// door has decided.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/charset.h"
#include "pc/comport.h"
#include "support/fakes.h"

namespace {

struct Case {
  const char* what;
  std::vector<std::string> in;  // one call each
  std::string out;
};

// One encoder takes all the chunks, so an escape sequence begun in one is still known in the next:
// "\x1b", "[1;3", "1m\xC4" comes out as the sequence and one line character.
std::string encode(const std::vector<std::string>& chunks) {
  pc::Utf8Encoder e;
  std::string out;
  for (const auto& c : chunks) e.encode(c, out);
  return out;
}

// One decoder takes all the chunks and holds an unfinished character between them: "\xC3" alone
// gives nothing, and "\xA9" after it completes é, which is 0x82.
std::string decode(const std::vector<std::string>& chunks) {
  pc::Utf8Decoder d;
  std::string out;
  for (const auto& c : chunks) d.decode(c, out);
  return out;
}

TEST(Utf8Out, EveryByteAsTheCp437CaretShowsIt) {
  // A high byte can't belong to a sequence, so it ends one and is translated. A control such as \r
  // passes through, and the high byte after it is still translated.
  const Case cases[] = {
      {"ASCII", {"Command > Q)uit"}, "Command > Q)uit"},
      {"a box", {"\xC9\xCD\xBB\xBA\xC8\xBC"}, "╔═╗║╚╝"},
      {"the logo's blocks", {"\xDB\xDF\xDC "}, "█▀▄ "},
      {"letters", {"\x82\x8E\x9B\xE1\xFF"}, "éÄ¢ß\u00A0"},
      {"glyphs of control bytes", {"\x01\x03\x0E\x10\x19\x7F"}, "☺♥♫►↓⌂"},
      {"controls that act", {std::string("\a\b\t\n\f\r\0", 7)}, std::string("\a\b\t\n\f\r\0", 7)},
      {"an escape sequence", {"\x1b[1;33;40m\xB3\x1b[2J\x1b[K"}, "\x1b[1;33;40m│\x1b[2J\x1b[K"},
      {"a sequence cut across sends", {"\x1b", "[1;3", "1m\xC4"}, "\x1b[1;31m─"},
      {"a high byte ends a sequence", {"\x1b[\xB3"}, "\x1b[│"},
      {"ESC and another byte",
       {"\x1b"
        "7\xB3"},
       "\x1b"
       "7│"},
      {"a control inside a sequence", {"\x1b[1\r\xB3"}, "\x1b[1\r│"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode(c.in), c.out);
  }
  // Every byte 0x80-0xFF is one character, and no byte of it is 0xFF.
  for (int b = 0x80; b <= 0xFF; ++b) {
    // The way back is checked too: decoding the character must give the byte it came from. That
    // holds for the high half only; the glyphs of control bytes are dropped on input.
    const std::string u = encode({std::string(1, static_cast<char>(b))});
    EXPECT_GE(u.size(), 2u) << b;
    EXPECT_EQ(u.find('\xFF'), std::string::npos) << b;
    EXPECT_EQ(decode({u}), std::string(1, static_cast<char>(b))) << b;
  }
}

TEST(Utf8In, TheCallersCharactersAsCp437Bytes) {
  // What has no CP437 byte vanishes, without a substitute, and the text after it is kept. A typed
  // ☺ is dropped as well, since its byte 0x01 would act as a control key. The overlong forms both
  // spell '/', and the surrogate is U+D800; neither may get through as a character.
  const Case cases[] = {
      {"ASCII and keys", {"q\r\x1b[A"}, "q\r\x1b[A"},
      {"letters", {"é Ä ß"}, "\x82 \x8E \xE1"},
      {"box characters", {"╔═╗"}, "\xC9\xCD\xBB"},
      {"no-break space", {"\u00A0"}, "\xFF"},
      {"one cut across reads", {"\xC3", "\xA9", "\xE2\x95", "\x94"}, "\x82\xC9"},
      {"not in CP437", {"€x"}, "x"},
      {"an emoji", {"\xF0\x9F\x98\x80y"}, "y"},
      {"a glyph of a control byte", {"☺♥⌂z"}, "z"},
      {"cut short by ASCII",
       {"\xC3"
        "A"},
       "A"},
      {"a stray continuation",
       {"\xA9"
        "B"},
       "B"},
      {"overlong",
       {"\xC0\xAF\xE0\x80\xAF"
        "C"},
       "C"},
      {"a surrogate",
       {"\xED\xA0\x80"
        "D"},
       "D"},
      {"bytes that are never UTF-8",
       {"\xFF\xFE\xF8"
        "E"},
       "E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.in), c.out);
  }
}

TEST(CharsetSetting, Values) {
  EXPECT_EQ(pc::charsetSetting(""), pc::CharsetSetting::Auto);
  EXPECT_EQ(pc::charsetSetting("auto"), pc::CharsetSetting::Auto);
  EXPECT_EQ(pc::charsetSetting("CP437"), pc::CharsetSetting::Cp437);
  EXPECT_EQ(pc::charsetSetting("utf8"), pc::CharsetSetting::Utf8);
  EXPECT_EQ(pc::charsetSetting("UTF8"), pc::CharsetSetting::Utf8);
  // An unknown value gives nullopt, not Auto, so the caller can tell a mistake from an empty
  // setting. Blanks are not trimmed.
  for (const char* bad : {"utf-8", "latin1", "437", " auto"})
    EXPECT_FALSE(pc::charsetSetting(bad).has_value()) << bad;
}

class Line : public ::testing::Test {
 protected:
  // The line owns the fake port; fake_ is only a view of it and is valid until the next make() or
  // the end of the test.
  void make(pc::Charset c, bool decided) {
    auto fake = std::make_unique<pc::FakeComPort>(clock);
    fake_ = fake.get();
    line = std::make_unique<pc::CharsetLine>(std::move(fake), c, decided);
  }
  // Returns what went out and what came in as "sent|got". The flush is needed because output is
  // gathered until then, and the input is due at the moment the clock has reached, so it can be
  // read at once.
  std::string roundTrip(const std::string& out, const std::string& in) {
    fake_->sent.clear();
    line->send(out);
    line->flush();
    clock.advance(10);
    fake_->arriveAt(clock.monotonicMs(), in);
    std::string got;
    while (line->available() > 0) got += static_cast<char>(line->read());
    return fake_->sent + "|" + got;
  }
  pc::FakeClock clock{{1994, 12, 21, 14, 2, 33, 0}};
  pc::FakeComPort* fake_ = nullptr;
  std::unique_ptr<pc::CharsetLine> line;
};

TEST_F(Line, UndecidedIsTheLineAsItIs) {
  make(pc::Charset::Cp437, false);
  EXPECT_FALSE(line->decided());
  // The line was made with CP437 but not decided, and UTF-8 bytes pass unchanged in both
  // directions as well.
  EXPECT_EQ(roundTrip("\xC9\x01\xE2\x94\x80", "\xE2\x94\x80\x82"),
            "\xC9\x01\xE2\x94\x80|\xE2\x94\x80\x82");
  line->decide(pc::Charset::Utf8);
  EXPECT_TRUE(line->decided());
  EXPECT_EQ(roundTrip("\xC9\x01", "é"), "╔☺|\x82");
  // A decision can be replaced: deciding again switches the translation off for the same line.
  line->decide(pc::Charset::Cp437);
  EXPECT_EQ(roundTrip("\xC9", "\x82"), "\xC9|\x82");
}

TEST_F(Line, DiscardingInputDropsAHalfCharacter) {
  make(pc::Charset::Utf8, true);
  // The last byte is the first half of é. If the line kept it, the \xA9 sent below would complete
  // the character and 0x82 would come out before the x.
  fake_->arriveAt(clock.monotonicMs(), "ab\xC3");
  line->discardInput();
  EXPECT_EQ(line->available(), 0);
  EXPECT_EQ(roundTrip("", "\xA9x"), "|x");
}

// A send larger than the line's encoding piece, with a sequence cut at the
// pieces' seam, arrives whole and as the encoder alone makes it.
TEST_F(Line, ALargeSendIsEncodedWhole) {
  make(pc::Charset::Utf8, true);
  std::string screen;
  while (screen.size() < 100'000)
    screen += "\x1b[1;3" + std::to_string(screen.size() % 8) + "m\xDB\xB2 x\x01";
  fake_->sent.clear();
  line->send(screen);
  line->flush();
  EXPECT_EQ(fake_->sent, encode({screen}));
  // Each repeated unit is 12 bytes long and 16383 = 12 x 1365 + 3, so this cut falls after ESC [
  // 1, inside a colour sequence.
  EXPECT_EQ(encode({screen}), encode({screen.substr(0, 16383), screen.substr(16383)}));
}

// A file transfer's bytes pass as they are both ways, and the translation
// comes back after it.
TEST_F(Line, BinaryPassesEveryByteUntilOff) {
  make(pc::Charset::Utf8, true);
  // All 256 values, so ESC, 0xFF and bytes that look like broken UTF-8 are among them; translation
  // in either direction would alter some.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  line->setBinary(true);
  EXPECT_EQ(roundTrip(all, all), all + "|" + all);
  line->setBinary(false);
  EXPECT_EQ(roundTrip("\xC9", "é"), "╔|\x82");
}

}  // namespace
