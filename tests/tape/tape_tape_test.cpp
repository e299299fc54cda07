// A volume that is one tape file of a tape: a tape image with two tape
// files stands in for a drive, through the same positioning calls.
#include "tape/tape.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/tempdir.h"
#include "support/volumes.h"
#include "tape/tapedrive.h"

namespace {

namespace fs = std::filesystem;
using Status = tape::RestoreResult::Status;

// The image holds two tape files, numbered from 0 in the order they are written: a plain tar, then
// a gzipped one. Tests may replace or delete the image, as SetUp builds a new one for each of
// them.
class TapeImage : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::writeTree(dir / "one", {{"FIRST.TXT", "first tape file\r\n"},
                                    {"FILES.BBS", "FIRST.TXT  On the first tape file\r\n"}});
    kvtest::writeTree(dir / "two", {{"SECOND.BIN", second}, {"MORE.TXT", "more"}});
    kvtest::bsdtarCreate(dir / "one.tar", dir / "one");
    kvtest::bsdtarCreate(dir / "two.tgz", dir / "two", "-z");
    kvtest::writeTapeImage(dir / "tape.img", {dir / "one.tar", dir / "two.tgz"});
    fs::create_directories(door);
  }
  kvtest::TempDir dir;
  const std::string door = dir / "door";
  const std::string second = kvtest::someBytes(200000);
};

TEST_F(TapeImage, TheDriveSeamGivesEachTapeFileAndStopsAtItsFilemark) {
  auto drive = tape::openTape(dir / "tape.img");
  std::string got;
  // Sized for the largest block, so that a single read can take a whole one.
  char buf[tape::kTapeBlockMax];
  // The second tape file is read first and the first one after it, so positioning has to work
  // backwards as well as forwards.
  drive->position(1);
  // A read of 0 is the filemark, which ends the loop. The bytes must equal the archive exactly,
  // with nothing from a neighbouring tape file.
  for (ssize_t n; (n = drive->read(buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, kvtest::readFile(dir / "two.tgz"));
  EXPECT_EQ(drive->read(buf, sizeof buf), 0);  // stays at the filemark
  got.clear();
  drive->position(0);
  for (ssize_t n; (n = drive->read(buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, kvtest::readFile(dir / "one.tar"));
  // Past the last filemark is the end of the tape, past that nothing.
  drive->position(2);
  EXPECT_EQ(drive->read(buf, sizeof buf), 0);
  // With two tape files, 0 and 1 hold data and 2 is the empty end of the tape; 3 is the first
  // position that throws.
  EXPECT_THROW(drive->position(3), tape::Error);
  EXPECT_THROW(tape::openTape(dir / "no.img"), tape::Error);
}

TEST_F(TapeImage, IndexesBothTapeFilesAndRestoresFromTheSecond) {
  tape::Catalogue cat = tape::Catalogue::open(dir / "KVTAPE.DB", true);
  // Both volumes carry the label TAPE1 and differ by tape file number, so the catalogue must keep
  // two entries and not let the second replace the first.
  const auto v0 = tape::indexVolume(cat, tape::parseVolumeArg(dir / "tape.img@0"), "TAPE1");
  const auto v1 = tape::indexVolume(cat, tape::parseVolumeArg(dir / "tape.img@1"), "TAPE1");
  // FILES.BBS counts as a member besides supplying the description of FIRST.TXT that is checked
  // below.
  EXPECT_EQ(v0.volume.members, 2);
  EXPECT_EQ(v1.volume.members, 2);
  ASSERT_EQ(cat.volumes().size(), 2u);
  const auto m = cat.memberAt("TAPE1", 1, "SECOND.BIN");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->tapeFile, 1);
  EXPECT_EQ(cat.memberAt("TAPE1", 0, "FIRST.TXT")->description, "On the first tape file");
  EXPECT_FALSE(cat.memberAt("TAPE1", 0, "SECOND.BIN"));
  EXPECT_TRUE(tape::online(v1.volume.ref));

  // The same request is used again after the tape is swapped and after it is gone, so the changed
  // results come from the tape and not from the request.
  const tape::RestoreRequest req = tape::requestFor(v1.volume, *m, door);
  const auto r = tape::restoreMember(req, {});
  ASSERT_EQ(r.status, Status::Restored) << r.reason;
  EXPECT_EQ(kvtest::readFile(door + "/SECOND.BIN"), second);

  // Another tape in its place: its second tape file is not this volume.
  fs::remove(door + "/SECOND.BIN");
  // The archives change places, so tape file 1 exists and reads but is now one.tar. The restored
  // file was removed first; left there, it could have led to Exists instead.
  kvtest::writeTapeImage(dir / "tape.img", {dir / "two.tgz", dir / "one.tar"});
  EXPECT_EQ(tape::restoreMember(req, {}).status, Status::WrongVolume);
  fs::remove(dir / "tape.img");
  EXPECT_FALSE(tape::online(v1.volume.ref));
  EXPECT_EQ(tape::restoreMember(req, {}).status, Status::Offline);
  EXPECT_FALSE(fs::exists(door + "/SECOND.BIN"));
}

TEST_F(TapeImage, ATapeFileThatIsNotThereIsNotIndexed) {
  tape::Catalogue cat = tape::Catalogue::open(dir / "KVTAPE.DB", true);
  // Position 2 can be reached but holds no data, while 5 lies beyond the end of the tape. Both
  // must throw and leave no empty volume in the catalogue.
  for (int n : {2, 5})
    EXPECT_THROW(tape::indexVolume(cat, {dir / "tape.img", n}, "TAPE1"), tape::Error);
  EXPECT_TRUE(cat.volumes().empty());
}

// Several requests on one tape are served in one pass over its tape file:
// each member whole, the same member twice as a copy, the rest with reasons.
TEST_F(TapeImage, SeveralMembersOfATapeFileComeInOnePass) {
  tape::Catalogue cat = tape::Catalogue::open(dir / "KVTAPE.DB", true);
  const tape::Volume v = tape::indexVolume(cat, {dir / "tape.img", 1}, "TAPE1").volume;
  fs::create_directories(dir / "other");
  std::vector<tape::RestoreRequest> reqs;
  reqs.push_back(tape::requestFor(v, *cat.memberAt("TAPE1", 1, "MORE.TXT"), door));
  reqs.push_back(tape::requestFor(v, *cat.memberAt("TAPE1", 1, "SECOND.BIN"), door));
  reqs.push_back(tape::requestFor(v, *cat.memberAt("TAPE1", 1, "SECOND.BIN"), dir / "other"));
  // Copies a valid request and then changes just its path, so volume and fingerprint still match
  // and the path alone decides the result. The standard lets push_back take an element of the same
  // vector, even when the storage grows.
  reqs.push_back(reqs[0]);
  reqs.back().memberPath = "NOT-ON-TAPE.TXT";
  reqs.push_back(reqs[0]);
  reqs.back().memberPath = "../SECOND.BIN";
  const auto results = tape::restoreMembers(reqs, {});
  // Results come back in the order of the requests, one for each, and the two that fail do not
  // keep the others from being restored.
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0].status, Status::Restored) << results[0].reason;
  EXPECT_EQ(results[1].status, Status::Restored) << results[1].reason;
  EXPECT_EQ(results[2].status, Status::Restored) << results[2].reason;
  EXPECT_EQ(results[3].status, Status::NotFound);
  EXPECT_EQ(results[4].status, Status::Refused);
  EXPECT_EQ(kvtest::readFile(door + "/MORE.TXT"), "more");
  EXPECT_EQ(kvtest::readFile(door + "/SECOND.BIN"), second);
  EXPECT_EQ(kvtest::readFile(dir / "other/SECOND.BIN"), second);
  // The second copy reports its full 200,000 bytes, like a member read from the tape.
  EXPECT_EQ(results[2].bytes, second.size());
}

}  // namespace
