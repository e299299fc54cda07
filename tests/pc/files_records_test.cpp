// Fixed-length record files: reads and writes in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "pc/error.h"
#include "pc/files.h"
#include "support/doserror.h"
#include "support/fakes.h"
#include "support/tempdir.h"

namespace {

using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

using kvtest::errorOf;

class FilesRecords : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(dir / "users", "AAAABBBBCCCCdd"); }  // three records and a tail
  TempDir dir;
  pc::Settings settings;
  pc::LinuxFiles files{settings, dir.path()};
};

TEST_F(FilesRecords, ReadTakesTheWholeRecordOrFails) {
  struct Case {
    int64_t record;
    const char* bytes;  // nullptr: error
    int16_t number;
  };
  const Case cases[] = {
      {1, "AAAA", 0},
      {3, "CCCC", 0},
      {4, nullptr, pc::err::InputPastEnd},  // only two bytes of it
      {9, nullptr, pc::err::InputPastEnd},
      {0, nullptr, pc::err::BadRecordNumber},
      {-1, nullptr, pc::err::BadRecordNumber},
  };
  for (const auto& c : cases) {
    if (c.bytes) {
      EXPECT_EQ(files.readRecord("USERS", 4, c.record), c.bytes) << c.record;
    } else {
      EXPECT_EQ(errorOf([&] { files.readRecord("USERS", 4, c.record); }), c.number) << c.record;
    }
  }
  EXPECT_EQ(errorOf([&] { files.readRecord("NOPE", 4, 1); }), pc::err::FileNotFound);
}

TEST_F(FilesRecords, WriteChangesOnlyItsRecord) {
  files.writeRecord("USERS", 4, 1, "XXXX");
  EXPECT_EQ(readFile(dir / "users"), "XXXXBBBBCCCCdd");
  files.writeRecord("users", 4, 2, "YY");  // shorter: only its first bytes change
  EXPECT_EQ(readFile(dir / "users"), "XXXXYYBBCCCCdd");
  EXPECT_EQ(files.readRecord("USERS", 4, 2), "YYBB");
}

TEST_F(FilesRecords, WriteGrowsTheFileButNeverShrinksIt) {
  files.writeRecord("USERS", 4, 5, "EEEE");
  EXPECT_EQ(readFile(dir / "users"), std::string("AAAABBBBCCCCdd\0\0EEEE", 20));
  files.writeRecord("USERS", 4, 1, "ZZZZ");
  EXPECT_EQ(readFile(dir / "users").size(), 20u);
  // A record file that is not there yet is made.
  files.writeRecord("NEW.DAT", 3, 1, "abc");
  EXPECT_EQ(readFile(dir / "NEW.DAT"), "abc");
}

TEST_F(FilesRecords, WriteRefusesBadRecordsAndLeavesTheFile) {
  EXPECT_EQ(errorOf([&] { files.writeRecord("USERS", 4, 0, "XXXX"); }), pc::err::BadRecordNumber);
  EXPECT_EQ(errorOf([&] { files.writeRecord("USERS", 4, 1, "XXXXX"); }), 50);  // does not fit
  EXPECT_EQ(errorOf([&] { files.writeRecord("NODIR/USERS", 4, 1, "XXXX"); }),
            pc::err::PathNotFound);
  EXPECT_EQ(readFile(dir / "users"), "AAAABBBBCCCCdd");
}

TEST_F(FilesRecords, AFifoOrDeviceIsRefusedWithoutWaiting) {
  // A board file named wrongly (a FIFO nobody writes to, a terminal) must
  // end in an error, not hold the door for ever.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(errorOf([&] { files.readRecord("PIPE", 4, 1); }), 75);
  EXPECT_EQ(errorOf([&] { files.writeRecord("PIPE", 4, 1, "XXXX"); }), 68);  // no reader there
  EXPECT_EQ(errorOf([&] { files.readRecord("/dev/null", 4, 1); }), 75);
}

TEST_F(FilesRecords, FaultFilesFailMatchingWritesOnly) {
  pc::FaultFiles faulty(settings, dir.path());
  faulty.failWritesMatching = "users";
  faulty.failNumber = pc::err::DiskFull;
  EXPECT_EQ(errorOf([&] { faulty.writeRecord("USERS", 4, 1, "XXXX"); }), pc::err::DiskFull);
  EXPECT_EQ(errorOf([&] { faulty.replaceText("USERS", {"x"}); }), pc::err::DiskFull);
  EXPECT_EQ(errorOf([&] { faulty.appendLine("USERS", "x"); }), pc::err::DiskFull);
  EXPECT_EQ(readFile(dir / "users"), "AAAABBBBCCCCdd");
  EXPECT_EQ(faulty.readRecord("USERS", 4, 1), "AAAA");  // reads are not touched
  faulty.writeRecord("OTHER", 4, 1, "XXXX");
  EXPECT_EQ(readFile(dir / "OTHER"), "XXXX");
}

}  // namespace
