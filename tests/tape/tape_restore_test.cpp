// Restoring one member into the door directory: whole and byte for byte,
// or nothing at all and the reason, whatever the archive holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/fakes.h"
#include "support/tempdir.h"
#include "support/volumes.h"
#include "tape/tape.h"

namespace {

namespace fs = std::filesystem;
using Status = tape::RestoreResult::Status;

// Lists one level only, hidden names included, so a leftover temporary file or a created
// subdirectory would show up. A set makes the comparison independent of directory order.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

// The door directory starts with DOOR.SYS alone in it. Tests compare the full set of names with
// that start, which catches both stray files and a lost drop file.
class TapeRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(door);
    kvtest::writeFile(door + "/DOOR.SYS", "COM1:\r\n");
  }
  // Sets neither an expected size nor a fingerprint, so the outcome rests on the volume, the
  // member path and the limits. Tests that need either of those build their own request.
  tape::RestoreResult restore(const std::string& volume, const std::string& member,
                              const tape::RestoreLimits& limits = {}) {
    tape::RestoreRequest req;
    req.ref = {volume};
    req.memberPath = member;
    req.dir = door;
    return tape::restoreMember(req, limits);
  }
  kvtest::TempDir dir;
  // Must stay below dir: members are initialised in the order they are declared, and this one is
  // built from dir.
  const std::string door = dir / "door";
};

TEST_F(TapeRestore, RestoresAMemberByteForByteFromTarGzAndZip) {
  // 3 << 20 is 3,145,728 bytes, large enough for progress to be reported more than once during the
  // copy.
  const std::string big = kvtest::someBytes(3 << 20);
  kvtest::writeTree(dir / "src", {{"files/BIG.BIN", big}, {"SMALL.TXT", "small\r\n"}});
  // Dates the source 400 days back, so a restored file that merely carried the time of writing
  // could not match. This has to come before the archives are made, because they record the time.
  fs::last_write_time(dir / "src/files/BIG.BIN",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  kvtest::bsdtarCreate(dir / "v.tgz", dir / "src", "-z");
  kvtest::bsdtarCreate(dir / "v.zip", dir / "src", "--format zip");
  for (const char* vol : {"v.tgz", "v.zip"}) {
    SCOPED_TRACE(vol);
    tape::RestoreRequest req;
    req.ref = {dir / vol};
    req.memberPath = "files/BIG.BIN";
    req.expectSize = static_cast<int64_t>(big.size());
    req.dir = door;
    uint64_t last = 0, calls = 0;
    // Progress may repeat a value but not go backwards, and the total has to be the member's full
    // size at each call.
    const auto r = tape::restoreMember(req, {}, [&](uint64_t done, uint64_t total) {
      EXPECT_GE(done, last);
      EXPECT_EQ(total, big.size());
      last = done;
      ++calls;
    });
    ASSERT_EQ(r.status, Status::Restored) << r.reason;
    EXPECT_EQ(r.name, "BIG.BIN");
    EXPECT_EQ(r.bytes, big.size());
    EXPECT_EQ(last, big.size());
    // More than one call shows that progress comes during the copy and not just once at its end.
    EXPECT_GT(calls, 1u);
    EXPECT_EQ(kvtest::readFile(door + "/BIG.BIN"), big);
    using std::chrono::floor;
    using std::chrono::seconds;
    // Compared in whole seconds, since an archive need not keep the fraction of a file time.
    EXPECT_EQ(floor<seconds>(fs::last_write_time(door + "/BIG.BIN")),
              floor<seconds>(fs::last_write_time(dir / "src/files/BIG.BIN")));
    // The member's files/ directory is not recreated: just its last path component lands in the
    // door directory.
    EXPECT_EQ(namesIn(door), (std::set<std::string>{"DOOR.SYS", "BIG.BIN"}));
    // Clears the way for the second volume, which would otherwise find the name taken and report
    // Exists.
    fs::remove(door + "/BIG.BIN");
  }
}

TEST_F(TapeRestore, ANameThatIsThereAlreadyInAnyCaseIsLeftAlone) {
  // README.TXT differs from the file in the door only by case. DOOR.SYS is there as well, yet it
  // must come back Refused and not Exists: the rule about the door's own names wins over the check
  // for an existing file.
  kvtest::writeTree(dir / "src", {{"README.TXT", "new"}, {"DOOR.SYS", "forged"}});
  kvtest::bsdtarCreate(dir / "v.tar", dir / "src");
  kvtest::writeFile(door + "/readme.txt", "old");
  EXPECT_EQ(restore(dir / "v.tar", "README.TXT").status, Status::Exists);
  EXPECT_EQ(restore(dir / "v.tar", "DOOR.SYS").status, Status::Refused);
  EXPECT_EQ(kvtest::readFile(door + "/readme.txt"), "old");
  EXPECT_EQ(kvtest::readFile(door + "/DOOR.SYS"), "COM1:\r\n");
}

// Whatever a hostile volume holds, nothing is written outside the door
// directory and nothing but a whole plain file inside it; each refusal
// says why.
TEST_F(TapeRestore, AHostileVolumeRestoresNothingAndSaysWhy) {
  // This directory really exists, so a path that got out of the door directory would have
  // somewhere to land and would be seen by the check in the loop.
  const std::string outside = dir / "outside";
  fs::create_directories(outside);
  // Links, the device and the FIFO get size 0, as only regular members carry data. HUGE.BIN is
  // just a header claiming 1 << 40 bytes; it goes in last because a reader would take whatever
  // followed for its data. GNU format can store such a size, which the plain octal field, ending
  // at 8 GiB, cannot.
  kvtest::python(
      "import tarfile, io\n"
      "t = tarfile.open('hostile.tar', 'w', format=tarfile.GNU_FORMAT)\n"
      "def add(name, data=b'x', kind=tarfile.REGTYPE, link='', size=None):\n"
      "    ti = tarfile.TarInfo(name)\n"
      "    ti.type = kind\n"
      "    ti.linkname = link\n"
      "    ti.size = len(data) if kind == tarfile.REGTYPE else 0\n"
      "    if size is not None: ti.size = size\n"
      "    t.addfile(ti, io.BytesIO(data) if ti.size and size is None else None)\n"
      "add('README.TXT', b'fine')\n"
      "add('../outside/EVIL.TXT')\n"
      "add('sub/../../outside/EVIL2.TXT')\n"
      "add('" +
          outside +
          "/ABS.TXT')\n"
          "add('LINK.TXT', kind=tarfile.SYMTYPE, link='../outside/TARGET')\n"
          "add('HARD.TXT', kind=tarfile.LNKTYPE, link='README.TXT')\n"
          "add('NULLDEV', kind=tarfile.CHRTYPE)\n"
          "add('PIPE', kind=tarfile.FIFOTYPE)\n"
          "add('MODULE1.EXE', b'#!/bin/sh\\n')\n"
          "add('STAR*.TXT')\n"
          "add('.profile')\n"
          "add('HUGE.BIN', size=1 << 40)\n"
          "t.close()\n",
      dir.path());
  struct Case {
    std::string member;
    Status status;
    std::string says;
  };
  // Each row checks the wording as well as the status, because most of them share Refused and only
  // the reason tells which rule fired. For HUGE.BIN, 1 << 40 bytes divided by 1 << 20 gives the
  // 1048576 MB in the message; the row counts on the test disk having less than that free.
  for (const Case& c : std::initializer_list<Case>{
           {"../outside/EVIL.TXT", Status::Refused, "leaves the volume"},
           {"sub/../../outside/EVIL2.TXT", Status::Refused, "leaves the volume"},
           {outside + "/ABS.TXT", Status::Refused, "absolute"},
           {"LINK.TXT", Status::Refused, "symbolic link"},
           {"HARD.TXT", Status::Refused, "hard link"},
           {"NULLDEV", Status::Refused, "device"},
           {"PIPE", Status::Refused, "FIFO"},
           {"MODULE1.EXE", Status::Refused, "door's own files"},
           {"STAR*.TXT", Status::Refused, "wildcard"},
           {".profile", Status::Refused, "hidden"},
           {"HUGE.BIN", Status::Refused, "it is 1048576 MB and the disk has"},
           {"NOT-THERE.TXT", Status::NotFound, "holds no NOT-THERE.TXT"},
       }) {
    SCOPED_TRACE(c.member);
    const auto r = restore(dir / "hostile.tar", c.member);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.reason.find(c.says), std::string::npos) << r.reason;
    // Checked after each member, so a stray file is reported against the row that left it.
    EXPECT_EQ(namesIn(door), (std::set<std::string>{"DOOR.SYS"}));
    EXPECT_TRUE(namesIn(outside).empty());
  }
  // Comes last because it does add a file to the door directory, which the loop's check would
  // reject. It also shows that the volume itself reads well, so the refusals above were about the
  // members.
  EXPECT_EQ(restore(dir / "hostile.tar", "README.TXT").status, Status::Restored);
}

TEST_F(TapeRestore, TheSysopsLimitAndTheFreeSpaceRefuseAMemberBeforeItIsRead) {
  kvtest::writeTree(dir / "src", {{"TWO.BIN", kvtest::someBytes(2 << 20)}});
  kvtest::bsdtarCreate(dir / "v.tar", dir / "src");
  tape::RestoreLimits limits;
  // The member has 2 << 20 bytes against a limit of 1 << 20, which the reason gives as 2 MB and 1
  // MB.
  limits.maxBytes = 1 << 20;
  auto r = restore(dir / "v.tar", "TWO.BIN", limits);
  EXPECT_EQ(r.status, Status::Refused);
  EXPECT_EQ(r.reason, "it is 2 MB, more than the limit of 1 MB");
  // The catalogue's size is enough to refuse: the volume is not even opened.
  tape::RestoreRequest req;
  // No such file exists, and opening it would give Offline, as gone.tgz does in a later test.
  // Refused therefore proves that the size is checked first.
  req.ref = {dir / "not-online.tar"};
  req.memberPath = "TWO.BIN";
  req.expectSize = int64_t{1} << 40;
  req.dir = door;
  r = tape::restoreMember(req, {});
  EXPECT_EQ(r.status, Status::Refused);
  EXPECT_NE(r.reason.find("the disk has"), std::string::npos) << r.reason;
  pc::FakeEnv env;
  // The setting counts in units of 1 << 20 bytes, so "1" becomes 1,048,576. A value that is not a
  // number throws instead of falling back to a default, so a typing error cannot quietly lift the
  // limit.
  env.vars["KVTAPE_MAX_MB"] = "1";
  EXPECT_EQ(tape::limitsFrom(pc::Settings::read(env)).maxBytes, 1u << 20);
  env.vars["KVTAPE_MAX_MB"] = "lots";
  EXPECT_THROW(tape::limitsFrom(pc::Settings::read(env)), tape::Error);
  EXPECT_EQ(namesIn(door), (std::set<std::string>{"DOOR.SYS"}));
}

// A member of zeros that deflates a thousandfold is stopped past the floor,
// and one that holds more data than its header says is stopped at its size.
TEST_F(TapeRestore, ACompressionBombIsStoppedAndLeavesNothing) {
  // BOMB.BIN is 300 MB of zeros. LIE.BIN holds 5 MB, but both of its headers are patched to say
  // 1000 bytes. A central directory entry has 46 fixed bytes before the name, so the script finds
  // the name, steps back 46 and asserts the signature before it writes the size at offset 24; in
  // the local header the same field is at 22.
  kvtest::python(
      "import zipfile, struct\n"
      "z = zipfile.ZipFile('bomb.zip', 'w', zipfile.ZIP_DEFLATED)\n"
      "with z.open('BOMB.BIN', 'w', force_zip64=True) as f:\n"
      "    chunk = bytes(1 << 20)\n"
      "    for i in range(300): f.write(chunk)\n"
      "z.writestr('LIE.BIN', bytes(5 << 20))\n"
      "z.close()\n"
      // LIE.BIN's sizes in its local header and the central directory: 1000.
      "b = bytearray(open('bomb.zip', 'rb').read())\n"
      "z = zipfile.ZipFile('bomb.zip')\n"
      "info = z.getinfo('LIE.BIN')\n"
      "struct.pack_into('<I', b, info.header_offset + 22, 1000)\n"
      "cd = b.rfind(b'PK\\x01\\x02' + b[b.find(b'PK\\x01\\x02', b.find(b'PK\\x01\\x02') + 1) + "
      "4:b.find(b'PK\\x01\\x02', b.find(b'PK\\x01\\x02') + 1) + 4])\n"
      "cd = b.find(b'LIE.BIN', b.find(b'PK\\x01\\x02')) - 46\n"
      "assert b[cd:cd+4] == b'PK\\x01\\x02'\n"
      "struct.pack_into('<I', b, cd + 24, 1000)\n"
      "open('bomb.zip', 'wb').write(bytes(b))\n",
      dir.path());
  // Confirms the set-up: over 300 MB of content sits in less than 2 MB of archive, so the ratio
  // rule has something to act on.
  EXPECT_LT(fs::file_size(dir / "bomb.zip"), 2u << 20);
  auto r = restore(dir / "bomb.zip", "BOMB.BIN");
  // Stopped, unlike Refused, means that copying had begun, so the check of the directory
  // afterwards shows that the partial output was removed.
  EXPECT_EQ(r.status, Status::Stopped);
  EXPECT_EQ(r.reason, "it expands more than 200 times (a compression bomb)");
  EXPECT_EQ(namesIn(door), (std::set<std::string>{"DOOR.SYS"}));
  r = restore(dir / "bomb.zip", "LIE.BIN");
  // Either status will do: the restore may count too many bytes, or the archive may be reported as
  // not reading properly. What is fixed is that no file stays behind.
  EXPECT_TRUE(r.status == Status::Stopped || r.status == Status::Damaged) << r.reason;
  EXPECT_EQ(namesIn(door), (std::set<std::string>{"DOOR.SYS"}));
}

TEST_F(TapeRestore, AnArchiveThatDoesNotReadEndsTheRestoreWithAReason) {
  // Random data hardly compresses, so the two members fill about half of each archive and the
  // three-quarter point falls inside B.BIN: near byte 450,000 of some 600,000. The fixed seed
  // gives the same data on each run.
  kvtest::python(
      "import tarfile, zipfile, io, random\n"
      "random.seed(7)\n"
      "a, b = random.randbytes(300000), random.randbytes(300000)\n"
      "t = tarfile.open('v.tgz', 'w:gz')\n"
      "for name, data in (('A.BIN', a), ('B.BIN', b)):\n"
      "    ti = tarfile.TarInfo(name); ti.size = len(data); t.addfile(ti, io.BytesIO(data))\n"
      "t.close()\n"
      "z = zipfile.ZipFile('v.zip', 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('A.BIN', a); z.writestr('B.BIN', b); z.close()\n",
      dir.path());
  const std::string tgz = kvtest::readFile(dir / "v.tgz");
  kvtest::writeFile(dir / "cut.tgz", tgz.substr(0, tgz.size() * 3 / 4));
  // Inside B.BIN's data: only the member's CRC can tell (a zip member has
  // one; libarchive does not check a gzip stream's).
  std::string zip = kvtest::readFile(dir / "v.zip");
  // XOR with a value other than zero changes all 16 bytes while the archive keeps its length.
  for (size_t i = zip.size() * 3 / 4; i < zip.size() * 3 / 4 + 16; ++i) zip[i] ^= 0x5a;
  kvtest::writeFile(dir / "flipped.zip", zip);
  kvtest::writeFile(dir / "text.tgz", "not an archive at all\r\n");
  for (const char* vol : {"cut.tgz", "flipped.zip", "text.tgz"}) {
    SCOPED_TRACE(vol);
    // B.BIN is the one to ask for, since the cut and the flipped bytes both lie in its data; A.BIN
    // comes before them. The text file must give Damaged too, and not NotFound.
    const auto r = restore(dir / vol, "B.BIN");
    EXPECT_EQ(r.status, Status::Damaged) << r.reason;
    EXPECT_FALSE(r.reason.empty());
    EXPECT_EQ(namesIn(door), (std::set<std::string>{"DOOR.SYS"}));
  }
  // A volume file that does not exist is Offline, which callers can tell apart from one that is
  // there but does not read.
  EXPECT_EQ(restore(dir / "gone.tgz", "A.BIN").status, Status::Offline);
}

TEST_F(TapeRestore, AnotherVolumeInThePlaceOfTheIndexedOneIsNotReadFrom) {
  // Both members have the same name and the same six-byte length, so neither can tell the volumes
  // apart.
  kvtest::writeTree(dir / "a", {{"SAME.TXT", "from a"}});
  kvtest::writeTree(dir / "b", {{"SAME.TXT", "from b"}});
  kvtest::bsdtarCreate(dir / "v.tar", dir / "a");
  tape::Catalogue cat = tape::Catalogue::open(dir / "KVTAPE.DB", true);
  const tape::Volume v = tape::indexVolume(cat, {dir / "v.tar"}, "").volume;
  // Replaces the archive under the same path after indexing, while v still holds the fingerprint
  // of the first one.
  kvtest::bsdtarCreate(dir / "v.tar", dir / "b");
  tape::RestoreRequest req;
  req.ref = v.ref;
  // This is what exposes the swap: without it the request would name a path and a member that both
  // exist.
  req.fingerprint = v.fingerprint;
  req.memberPath = "SAME.TXT";
  req.dir = door;
  const auto r = tape::restoreMember(req, {});
  EXPECT_EQ(r.status, Status::WrongVolume);
  EXPECT_EQ(namesIn(door), (std::set<std::string>{"DOOR.SYS"}));
}

}  // namespace
