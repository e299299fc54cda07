// Descriptions as boards keep them, and the names a restore may write.
#include <gtest/gtest.h>

#include <string>

#include "tape/describe.h"
#include "tape/tape.h"

namespace {

// Each row pairs raw bytes with the exact text expected back, so one failing rule shows up under
// its own name. The last rows fix the limits: an eleventh line is dropped, and a line of 100
// characters is cut at 80 rather than wrapped.
TEST(TapeDescribe, CleansADescriptionForTheCatalogue) {
  struct Case {
    const char* name;
    std::string raw;
    std::string clean;
  };
  // The bell row splits its literal because a hex escape takes in every hex digit that follows, so
  // the c would otherwise join \x07. The blank-lines row keeps the two blanks before x but loses
  // those after it, so a line's indent survives.
  for (const Case& c : std::initializer_list<Case>{
           {"CR LF lines", "Space game\r\nby Someone\r\n", "Space game\nby Someone"},
           {"CP437 box and accent", "\xc9\xcd\xbb caf\x82", "\u2554\u2550\u2557 caf\u00e9"},
           {"UTF-8 kept", "caf\u00e9", "caf\u00e9"},
           {"cut at Ctrl-Z", "text\x1agarbage", "text"},
           {"controls dropped, tab a blank",
            "a\tb\x07"
            "c\x1b[1m",
            "a bc[1m"},
           {"blank lines at the ends", "\r\n\r\n  x  \r\n\r\n", "  x"},
           {"eleven lines keep ten", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11",
            "1\n2\n3\n4\n5\n6\n7\n8\n9\n10"},
           {"long line cut at 80", std::string(100, 'x'), std::string(80, 'x')},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tape::cleanDescription(c.raw), c.clean);
  }
}

TEST(TapeDescribe, ReadsFilesBbsInItsUsualForms) {
  // A line that starts with a blank continues the name above it. NOTE.TXT has no text of its own,
  // so its continuation becomes the whole description, with no newline in front. On the util.arj
  // line the size and date are skipped.
  const auto m = tape::parseListing(tape::Listing::FilesBbs,
                                    "GAME.ZIP    A space game\r\n"
                                    "            | for two players\r\n"
                                    "util.arj  12345  03-04-94  Disk utility\r\n"
                                    "NOTE.TXT\r\n"
                                    "  orphan continuation\r\n");
  // Five lines give three entries, since continuations add none, and the keys come back in upper
  // case.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at("GAME.ZIP"), "A space game\nfor two players");
  EXPECT_EQ(m.at("UTIL.ARJ"), "Disk utility");
  EXPECT_EQ(m.at("NOTE.TXT"), "orphan continuation");
}

TEST(TapeDescribe, ReadsDescriptIonWithQuotedNamesAndItsExtraData) {
  // The quotes let a name hold a blank. The \x04 byte ends the description, and the bytes after it
  // are dropped.
  const auto m = tape::parseListing(tape::Listing::DescriptIon,
                                    "readme.txt Read this first\r\n"
                                    "\"long name.doc\" A long name\x04\x01\x02\r\n");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("README.TXT"), "Read this first");
  EXPECT_EQ(m.at("LONG NAME.DOC"), "A long name");
}

TEST(TapeDescribe, KnowsWhichMembersMayHoldAFileIdDiz) {
  // The extension decides, in either case. A bare "zip" has no dot and so no extension.
  EXPECT_TRUE(tape::mayHoldDiz("game.zip"));
  EXPECT_TRUE(tape::mayHoldDiz("SRC.TAR.GZ"));
  EXPECT_TRUE(tape::mayHoldDiz("x.7z"));
  EXPECT_FALSE(tape::mayHoldDiz("README.TXT"));
  EXPECT_FALSE(tape::mayHoldDiz("zip"));
}

// Every name a restore writes must be one kvclean deletes by its FILES
// entry, and none of the door's own.
TEST(TapeDescribe, SaysWhyANameCannotBeRestored) {
  struct Case {
    std::string name;
    bool safe;
  };
  // DORINFO.DEF passes while dorinfo1.def does not: the digit makes the difference. The
  // 256-character name is one longer than the 255 bytes Linux file systems commonly allow.
  for (const Case& c : std::initializer_list<Case>{
           {"GAME.ZIP", true},
           {"my file.txt", true},
           {"caf\u00e9.txt", true},
           {"", false},
           {".", false},
           {"..", false},
           {".profile", false},
           {"a/b", false},
           {"a\\b", false},
           {"C:X", false},
           {"*.ZIP", false},
           {"A?.ZIP", false},
           {"A,B", false},
           {"\"Q\"", false},
           {" LEAD", false},
           {"TRAIL ", false},
           {"BELL\x07", false},
           {"nodein.now", false},
           {"Module1.Exe", false},
           {"FILES", false},
           {"TAPEPATH", false},
           {"kvtape.db", false},
           {"KvLock", false},
           {"dorinfo1.def", false},
           {"DORINFO.DEF", true},
           {std::string(256, 'x'), false},
       }) {
    SCOPED_TRACE(c.name);
    // An empty reason means the name may be written, so the reason is printed when a row fails.
    EXPECT_EQ(tape::unsafeNameReason(c.name).empty(), c.safe) << tape::unsafeNameReason(c.name);
  }
}

TEST(TapeDescribe, ReadsAVolumeArgument) {
  EXPECT_EQ(tape::parseVolumeArg("/srv/vol1.tgz").tapeFile, -1);
  EXPECT_EQ(tape::parseVolumeArg("/srv/tape.img@2").tapeFile, 2);
  EXPECT_EQ(tape::parseVolumeArg("/srv/tape.img@2").path, "/srv/tape.img");
  EXPECT_EQ(tape::parseVolumeArg("/srv/mail@home.tgz").tapeFile, -1);
  EXPECT_EQ(tape::volumeArg({"/dev/nst0", 1}), "/dev/nst0@1");
}

}  // namespace
