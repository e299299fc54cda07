// Index runs over real volumes, searches, and readers beside an index run.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/fakes.h"
#include "support/tempdir.h"
#include "support/volumes.h"
#include "tape/tape.h"

namespace {

namespace fs = std::filesystem;

// Gives "label:path" strings in a set, so comparisons ignore the order of the results.
std::set<std::string> paths(const tape::Page& p) {
  std::set<std::string> out;
  for (const auto& m : p.members) out.insert(m.volumeLabel + ":" + m.path);
  return out;
}

// Two volumes as a board's tape service has them: a tar.gz with a
// FILES.BBS, and a zip with a DESCRIPT.ION and a zip member holding its own
// FILE_ID.DIZ.
class TapeCatalogue : public ::testing::Test {
 protected:
  // The first volume holds four files and the second three, the counts that the tests below
  // expect.
  void SetUp() override {
    kvtest::writeTree(dir / "t1", {{"FILES.BBS",
                                    "README.TXT  Read me first, caller\r\n"
                                    "STARS.GIF   A picture of the night sky\r\n"},
                                   {"README.TXT", "hello\r\n"},
                                   {"STARS.GIF", kvtest::someBytes(5000)},
                                   {"docs/MANUAL.DOC", "manual"}});
    kvtest::bsdtarCreate(dir / "vol1.tgz", dir / "t1", "-z");
    // GAME.ZIP gets a description here and another from the FILE_ID.DIZ inside it, so a test can
    // tell which one is taken.
    kvtest::writeTree(dir / "t2", {{"DESCRIPT.ION",
                                    "notes.txt Sysop's notes\r\n"
                                    "GAME.ZIP Not this one: the DIZ wins\r\n"},
                                   {"notes.txt", "notes"}});
    // The script runs after writeTree has made t2 and before bsdtar packs it; its relative path
    // works because python() changes to the given directory first.
    kvtest::python(
        "import zipfile\n"
        "z = zipfile.ZipFile('t2/GAME.ZIP', 'w', zipfile.ZIP_DEFLATED)\n"
        "z.writestr('FILE_ID.DIZ', b'Galaxy Raiders v2.1\\r\\nA space shoot-em-up\\r\\n')\n"
        "z.writestr('GAME.EXE', b'MZ' + bytes(4000))\n"
        "z.close()\n",
        dir.path());
    kvtest::bsdtarCreate(dir / "vol2.zip", dir / "t2", "--format zip");
  }
  // With true the database is made if it is missing. Without it a missing file is an error, as
  // CataloguePathComesFromTheSetting checks.
  tape::Catalogue open() { return tape::Catalogue::open(dir / "KVTAPE.DB", true); }
  kvtest::TempDir dir;
};

TEST_F(TapeCatalogue, IndexesTarGzAndZipVolumesWithTheirDescriptions) {
  tape::Catalogue cat = open();
  // An empty label means the volume is named after its file, here vol1.tgz.
  const auto r1 = tape::indexVolume(cat, {dir / "vol1.tgz"}, "");
  const auto r2 = tape::indexVolume(cat, {dir / "vol2.zip"}, "ZIPVOL");
  EXPECT_EQ(r1.volume.label, "vol1.tgz");
  // Only the four files count; the docs directory is not a member.
  EXPECT_EQ(r1.volume.members, 4);
  EXPECT_EQ(r2.volume.members, 3);
  EXPECT_TRUE(r1.notes.empty());

  const auto vols = cat.volumes();
  ASSERT_EQ(vols.size(), 2u);
  // ZIPVOL is expected first although it was indexed second, so the list does not follow the order
  // of the runs. Compared by bytes, 'Z' (90) comes before 'v' (118).
  EXPECT_EQ(vols[0].label, "ZIPVOL");
  EXPECT_EQ(vols[0].ref.path, dir / "vol2.zip");
  EXPECT_EQ(vols[1].bytes, r1.volume.bytes);

  // These volumes are plain archive files, not tape images, and the tape file number used for them
  // is -1. The path has no leading "./", although bsdtar was told to pack ".".
  auto stars = cat.memberAt("vol1.tgz", -1, "STARS.GIF");
  ASSERT_TRUE(stars);
  EXPECT_EQ(stars->size, 5000);
  EXPECT_EQ(stars->name, "STARS.GIF");
  EXPECT_EQ(stars->description, "A picture of the night sky");
  EXPECT_EQ(cat.memberAt("vol1.tgz", -1, "docs/MANUAL.DOC")->name, "MANUAL.DOC");
  // The listing describes its own directory only.
  EXPECT_EQ(cat.memberAt("vol1.tgz", -1, "docs/MANUAL.DOC")->description, "");
  EXPECT_EQ(cat.memberAt("ZIPVOL", -1, "notes.txt")->description, "Sysop's notes");
  // The DIZ text has CR LF line ends; the description keeps a bare LF between its lines and drops
  // the last line end.
  EXPECT_EQ(cat.memberAt("ZIPVOL", -1, "GAME.ZIP")->description,
            "Galaxy Raiders v2.1\nA space shoot-em-up");
}

TEST_F(TapeCatalogue, SearchesByNameAndByDescriptionWords) {
  tape::Catalogue cat = open();
  tape::indexVolume(cat, {dir / "vol1.tgz"}, "");
  tape::indexVolume(cat, {dir / "vol2.zip"}, "ZIPVOL");
  struct Case {
    const char* words;
    std::set<std::string> found;
  };
  // All the words must match the same member: "night raiders" finds nothing, though each word
  // alone is in some description. A word may be the start of a longer one, as "gal" is of Galaxy,
  // and case does not count. Punctuation is dropped, so "\"sky\"-(" searches for sky.
  for (const Case& c : std::initializer_list<Case>{
           {"stars", {"vol1.tgz:STARS.GIF"}},
           {"readme.txt", {"vol1.tgz:README.TXT"}},
           {"night sky", {"vol1.tgz:STARS.GIF"}},
           {"NIGHT", {"vol1.tgz:STARS.GIF"}},
           {"gal", {"ZIPVOL:GAME.ZIP"}},
           {"space", {"ZIPVOL:GAME.ZIP"}},
           {"notes", {"ZIPVOL:notes.txt"}},
           {"txt", {"vol1.tgz:README.TXT", "ZIPVOL:notes.txt"}},
           {"night raiders", {}},
           {"nothing-here", {}},
           // The caller's words never reach FTS5's syntax.
           {"\"", {}},
           {"* OR NEAR(", {}},
           {"\"sky\"-(", {"vol1.tgz:STARS.GIF"}},
       }) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(paths(cat.search(c.words, 0, 50)), c.found);
  }
  // An empty search lists everything, 4 + 3 members, whereas a lone quote mark in the table above
  // finds nothing.
  EXPECT_EQ(cat.search("", 0, 50).members.size(), 7u);
}

TEST_F(TapeCatalogue, PagesThroughSearchesAndVolumes) {
  tape::Catalogue cat = open();
  const auto r1 = tape::indexVolume(cat, {dir / "vol1.tgz"}, "");
  // The numbers are an offset and a limit, not a page number: 0, 3 gives the first three of four
  // members with more to come, and 3, 3 gives the one that is left.
  const tape::Page first = cat.browse(r1.volume.id, 0, 3);
  EXPECT_EQ(first.members.size(), 3u);
  EXPECT_TRUE(first.more);
  const tape::Page last = cat.browse(r1.volume.id, 3, 3);
  ASSERT_EQ(last.members.size(), 1u);
  EXPECT_FALSE(last.more);
  EXPECT_EQ(last.members[0].path, "docs/MANUAL.DOC");
  EXPECT_EQ(cat.member(last.members[0].id)->path, "docs/MANUAL.DOC");
  // An id that is not in the catalogue gives an empty result, not an exception.
  EXPECT_FALSE(cat.member(999999));
  EXPECT_EQ(cat.search("", 2, 2).members.size(), 2u);
}

TEST_F(TapeCatalogue, AnIndexRunReplacesTheVolumeAndItsSearches) {
  tape::Catalogue cat = open();
  tape::indexVolume(cat, {dir / "vol1.tgz"}, "");
  // Only the picture is removed. The repacked FILES.BBS still has its line for STARS.GIF, so the
  // searches below also check that a listing line without its file adds nothing to the index.
  fs::remove(dir / "t1/STARS.GIF");
  kvtest::bsdtarCreate(dir / "vol1.tgz", dir / "t1", "-z");
  const auto again = tape::indexVolume(cat, {dir / "vol1.tgz"}, "");
  EXPECT_EQ(again.volume.members, 3);
  EXPECT_EQ(cat.volumes().size(), 1u);
  EXPECT_TRUE(cat.search("stars", 0, 10).members.empty());
  EXPECT_TRUE(cat.search("night", 0, 10).members.empty());
}

// A label names one volume: a second file of the same name elsewhere is
// not taken for the first one moved, while the first is still there.
TEST_F(TapeCatalogue, ALabelInUseIsRefusedUntilItsVolumeIsGone) {
  tape::Catalogue cat = open();
  tape::indexVolume(cat, {dir / "vol1.tgz"}, "");
  fs::create_directories(dir / "other");
  // The copy is a zip under a .tgz name, so the format is found from the content. Its three
  // members against the first volume's four show which file the catalogue holds.
  fs::copy_file(dir / "vol2.zip", dir / "other/vol1.tgz");
  EXPECT_THROW(tape::indexVolume(cat, {dir / "other/vol1.tgz"}, ""), tape::Error);
  // The refused run has left the first volume's four members in place.
  EXPECT_EQ(cat.volumes().at(0).members, 4);
  fs::remove(dir / "vol1.tgz");
  // With the first file gone, the same call succeeds and takes over the label, so there is still
  // one volume.
  EXPECT_EQ(tape::indexVolume(cat, {dir / "other/vol1.tgz"}, "").volume.members, 3);
  EXPECT_EQ(cat.volumes().size(), 1u);
}

TEST_F(TapeCatalogue, AVolumeThatDoesNotReadLeavesTheCatalogueAsItWas) {
  tape::Catalogue cat = open();
  tape::indexVolume(cat, {dir / "vol1.tgz"}, "");
  // The good bytes are read before the loop, which writes over this same file.
  const std::string whole = kvtest::readFile(dir / "vol1.tgz");
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"truncated", whole.substr(0, whole.size() / 2)},
           {"not an archive", "This is just a text file.\r\n"},
       }) {
    SCOPED_TRACE(c.name);
    // The damaged file keeps the path and so the label of the indexed volume: a run that cleared
    // the old entries before it failed would show in the member count or the search.
    kvtest::writeFile(dir / "vol1.tgz", c.bytes);
    EXPECT_THROW(tape::indexVolume(cat, {dir / "vol1.tgz"}, ""), tape::Error);
    EXPECT_EQ(cat.volumes().at(0).members, 4);
    EXPECT_EQ(cat.search("stars", 0, 10).members.size(), 1u);
  }
  EXPECT_THROW(tape::indexVolume(cat, {dir / "missing.tgz"}, ""), tape::Error);
}

// The queue as the caller's programs use it: add, look up, list by caller
// without case and by state, mark.
TEST_F(TapeCatalogue, TheQueueKeepsEachCallersRequests) {
  tape::Catalogue cat = open();
  tape::indexVolume(cat, {dir / "vol1.tgz"}, "");
  const auto stars = *cat.memberAt("vol1.tgz", -1, "STARS.GIF");
  const auto readme = *cat.memberAt("vol1.tgz", -1, "README.TXT");
  // The first and third requests name one caller in different case. Each keeps the name as it was
  // given, but a lookup in a third spelling finds both.
  const int64_t a = cat.addRequest("John Doe", stars);
  const int64_t b = cat.addRequest("JANE ROE", readme);
  const int64_t c = cat.addRequest("JOHN DOE", readme);
  const auto r = cat.request(a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->caller, "John Doe");
  EXPECT_EQ(r->volumeLabel, "vol1.tgz");
  EXPECT_EQ(r->tapeFile, -1);
  EXPECT_EQ(r->path, "STARS.GIF");
  EXPECT_EQ(r->name, "STARS.GIF");
  EXPECT_EQ(r->size, 5000);
  EXPECT_EQ(r->state, tape::Request::State::Waiting);
  EXPECT_GT(r->requestedAt, 0);
  EXPECT_FALSE(cat.request(999));
  EXPECT_EQ(cat.requests("john doe").size(), 2u);
  cat.markReady(a);
  cat.markFailed(c, "it is gone");
  const auto ready = cat.requests("JOHN DOE", tape::Request::State::Ready);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].id, a);
  EXPECT_EQ(cat.request(c)->reason, "it is gone");
  EXPECT_EQ(cat.request(c)->state, tape::Request::State::Failed);
  cat.markCollected(a);
  EXPECT_EQ(cat.request(a)->state, tape::Request::State::Collected);
  // An empty caller stands for all callers. The other two requests are by now collected and
  // failed, so only the second still waits. Using at(0) makes an empty list throw instead of
  // reading past its end.
  EXPECT_EQ(cat.requests({}, tape::Request::State::Waiting).at(0).id, b);
  EXPECT_STREQ(tape::stateName(tape::Request::State::Collected), "collected");
}

// A caller's request made while the sysop's index run writes waits for the
// write to end rather than failing.
TEST_F(TapeCatalogue, AQueueWriteWaitsForAnIndexRunsWrite) {
  tape::Catalogue cat = open();
  tape::indexVolume(cat, {dir / "vol1.tgz"}, "");
  const auto stars = *cat.memberAt("vol1.tgz", -1, "STARS.GIF");
  // A second connection is needed because SQLite's write lock works between connections.
  tape::Catalogue writer = tape::Catalogue::open(dir / "KVTAPE.DB");
  // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
  // write. The lock is therefore held before the thread starts.
  ASSERT_EQ(sqlite3_exec(writer.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The commit has to come from another thread because addRequest blocks this one. The 300 ms
  // leave time for the request to run into the lock.
  std::thread done([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(writer.handle(), "COMMIT", nullptr, nullptr, nullptr);
  });
  int64_t id = 0;
  // An ASSERT here would return before the join, and destroying a thread that is still joinable
  // ends the whole program.
  EXPECT_NO_THROW(id = cat.addRequest("JOHN DOE", stars));
  done.join();
  EXPECT_TRUE(cat.request(id));
}

TEST_F(TapeCatalogue, AFileThatIsNoCatalogueIsAnError) {
  // SQLite opens files lazily and finds bad content only at the first read, so open itself must
  // read something for the error to appear here.
  kvtest::writeFile(dir / "junk.db", "this is no database, just text that goes on for a while\n");
  EXPECT_THROW(tape::Catalogue::open(dir / "junk.db"), tape::Error);
  // Permission to make the database does not extend to its directories.
  EXPECT_THROW(tape::Catalogue::open(dir / "no/such/dir/cat.db", true), tape::Error);
}

TEST_F(TapeCatalogue, CataloguePathComesFromTheSetting) {
  pc::FakeEnv env;
  // Without the setting the catalogue is KVTAPE.DB in the door's directory. A set value is used as
  // the whole path, and the directory is ignored.
  EXPECT_EQ(tape::cataloguePath(pc::Settings::read(env), "/bbs/door"), "/bbs/door/KVTAPE.DB");
  env.vars["KVTAPE_CATALOGUE"] = "/var/lib/kvtape/cat.db";
  EXPECT_EQ(tape::cataloguePath(pc::Settings::read(env), "/bbs/door"), "/var/lib/kvtape/cat.db");
  EXPECT_THROW(tape::Catalogue::open(dir / "none.db"), tape::Error);
}

// Another node reads the catalogue while the sysop indexes the same volume
// again and again, swapping between a version of 300 members and one of
// 500: each read sees one version whole.
TEST_F(TapeCatalogue, AReaderDuringAnIndexRunSeesTheOldOrTheNewNeverHalf) {
  // Member names start with OLD or NEW, after the archive they are in, so the reader can tell the
  // versions apart by name as well as by count.
  kvtest::python(
      "import tarfile, io\n"
      "for name, n in (('old.tar', 300), ('new.tar', 500)):\n"
      "    t = tarfile.open(name, 'w')\n"
      "    for i in range(n):\n"
      "        data = (name + str(i)).encode()\n"
      "        ti = tarfile.TarInfo('%s%04d.DAT' % (name[:3].upper(), i))\n"
      "        ti.size = len(data)\n"
      "        t.addfile(ti, io.BytesIO(data))\n"
      "    t.close()\n",
      dir.path());
  tape::Catalogue cat = open();
  fs::copy_file(dir / "old.tar", dir / "vol.tar");
  // The child keeps browsing by this id, so an index run must not change the id of a volume it
  // replaces.
  const int64_t id = tape::indexVolume(cat, {dir / "vol.tar"}, "V").volume.id;

  const std::string stop = dir / "stop";
  // The reader is a process of its own, like another node. It opens its own catalogue because an
  // SQLite connection must not be carried across a fork.
  const pid_t child = fork();
  if (child == 0) {
    int code = 0;
    bool sawOld = false, sawNew = false;
    try {
      tape::Catalogue reader = tape::Catalogue::open(dir / "KVTAPE.DB");
      while (::access(stop.c_str(), F_OK) != 0) {
        // The limit of 1000 is above both sizes, so one call returns the whole volume.
        const tape::Page p = reader.browse(id, 0, 1000);
        const size_t n = p.members.size();
        // The count is tested first, so front() and back() are not called on an empty page. The
        // names at both ends catch a mix of versions that happens to have the right count.
        const bool allOld = n == 300 && p.members.front().name.rfind("OLD", 0) == 0 &&
                            p.members.back().name.rfind("OLD", 0) == 0;
        const bool allNew = n == 500 && p.members.front().name.rfind("NEW", 0) == 0 &&
                            p.members.back().name.rfind("NEW", 0) == 0;
        if (!allOld && !allNew) code = 1;
        sawOld |= allOld;
        sawNew |= allNew;
        // This is a separate read and may see a later version than the browse above, so it is
        // judged alone: "new" matches 0 members of the old version and all 500 of the new.
        const size_t found = reader.search("new", 0, 1000).members.size();
        if (found != 0 && found != 500) code = 1;
      }
    } catch (...) {
      code = 3;
    }
    // _exit skips destructors, so the child does not remove the temporary directory that the
    // parent still uses. What was read wrongly or thrown takes precedence over not having seen
    // both versions.
    _exit(code ? code : (sawOld && sawNew ? 0 : 2));
  }
  // Even rounds install the new archive and odd ones the old. The catalogue starts with the old
  // one, so each of the 20 runs changes the content.
  for (int i = 0; i < 20; ++i) {
    fs::copy_file(dir / (i % 2 ? "old.tar" : "new.tar"), dir / "vol.tar",
                  fs::copy_options::overwrite_existing);
    tape::indexVolume(cat, {dir / "vol.tar"}, "V");
  }
  // The file appears only after the last run, so the child reads throughout the swaps and then
  // leaves its loop.
  kvtest::writeFile(stop, "");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 1: a half-written catalogue seen; 2: the reader never saw both versions.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every kind of volume libarchive reads is a volume: each compression of
// tar, cpio, zip, ISO 9660 and 7-Zip, as bsdtar writes them.
TEST(TapeFormats, EachArchiveFormatIndexesAndRestoresByteForByte) {
  kvtest::TempDir dir;
  // The generator has a fixed seed, so the data is the same on each run, and it hardly compresses,
  // so the compressed volumes stay large too.
  const std::string data = kvtest::someBytes(300000);
  kvtest::writeTree(dir / "src", {{"AREA/DATA.BIN", data},
                                  {"AREA/FILES.BBS", "DATA.BIN  Some data for the tape\r\n"}});
  fs::create_directories(dir / "door");
  tape::Catalogue cat = tape::Catalogue::open(dir / "KVTAPE.DB", true);
  struct Case {
    const char* file;
    const char* options;
  };
  // The file names differ, and with them the labels, so each format adds a volume to the one
  // catalogue.
  for (const Case& c : std::initializer_list<Case>{
           {"v.tar", ""},
           {"v.tar.gz", "-z"},
           {"v.tar.bz2", "-j"},
           {"v.tar.xz", "-J"},
           {"v.tar.zst", "--zstd"},
           {"v.cpio", "--format cpio"},
           {"v.cpio.gz", "--format newc -z"},
           {"v.zip", "--format zip"},
           {"v.iso", "--format iso9660"},
           {"v.7z", "--format 7zip"},
       }) {
    SCOPED_TRACE(c.file);
    kvtest::bsdtarCreate(dir / c.file, dir / "src", c.options);
    const tape::Volume v = tape::indexVolume(cat, {dir / c.file}, "").volume;
    const auto m = cat.memberAt(v.label, -1, "AREA/DATA.BIN");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size, static_cast<int64_t>(data.size()));
    EXPECT_EQ(m->description, "Some data for the tape");
    // The member is restored under its bare name: AREA/DATA.BIN arrives as door/DATA.BIN.
    const auto r = tape::restoreMember(tape::requestFor(v, *m, dir / "door"), {});
    ASSERT_EQ(r.status, tape::RestoreResult::Status::Restored) << r.reason;
    EXPECT_EQ(kvtest::readFile(dir / "door/DATA.BIN"), data);
    // The file is removed so that the next format's comparison cannot pass on this one's output.
    fs::remove(dir / "door/DATA.BIN");
  }
}

}  // namespace
