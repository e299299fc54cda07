// Wildcards matched as the DOS delete command matches them.
#include <gtest/gtest.h>

#include "pc/files.h"

namespace {

TEST(FilesWildcard, MatchesAsDel) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "RESTORE.LST", true},
      {"*.*", "README", true},
      {"*.*", "a.tar.gz", true},
      {"*.TXT", "list.txt", true},  // case does not matter
      {"*.TXT", "list.txt.bak", false},
      {"*.TXT", "LIST.TX", false},
      {"F*.DAT", "FILE1.DAT", true},
      {"F*.DAT", "GILE1.DAT", false},
      {"F*X.DAT", "FILE1.DAT", true},  // after "*" the rest of the part is ignored
      {"*", "README", true},           // "*" is "*.": names without an extension only
      {"*", "README.TXT", false},
      {"*.", "README", true},
      {"*.", "README.TXT", false},
      {"FILE?.DAT", "FILE1.DAT", true},
      {"FILE?.DAT", "FILE.DAT", true},  // "?" at the end of a part may match nothing
      {"FILE?.DAT", "FILE12.DAT", false},
      {"F?LE.DAT", "FLE.DAT", false},  // but not in the middle
      {"TAPE??.*", "TAPE.X", true},
      {"*.D?", "A.D", true},
      {"*.D?", "A.DAT", false},
      {"?.*", ".profile", true},  // a Linux dot file has an empty base
      {"A.TXT", "a.txt", true},
      {"A.TXT", "AB.TXT", false},
      {"LONGNAME.TXT", "LONGNAME1.TXT", false},  // no cut to 8.3
      {"LONGNAME1.TXT", "longname1.txt", true},
      {"*.TEXT", "a.text", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pc::dosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(FilesWildcard, HasWildcard) {
  EXPECT_TRUE(pc::hasWildcard("*.TXT"));
  EXPECT_TRUE(pc::hasWildcard("A?.TXT"));
  EXPECT_FALSE(pc::hasWildcard("A.TXT"));
  EXPECT_FALSE(pc::hasWildcard(""));
}

}  // namespace
