// The real kvtape binary: the sysop's commands on real volumes, their
// reports and exit codes, and a request that waits for its volume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/e2e.h"
#include "support/tempdir.h"
#include "support/volumes.h"
#include "tape/tape.h"

namespace {

namespace fs = std::filesystem;

// Runs the kvtape binary as a child process in a scratch door directory and checks its exit code
// and printed report. The fixture builds two small archives, a test indexes them, and later runs
// list, queue or restore from what that index recorded. State passes from one run to the next only
// through files on disk: the catalogue, the volumes and KVREADY. Where a test needs a caller's
// part, such as asking for a file or collecting it, it opens the catalogue directly through the
// tape library between runs.
std::string kvtapeBinary() { return KV_BINARY_DIR "/kvtape"; }

struct Outcome {
  int code;
  std::string out;
};

// Waits for the process to end before taking its output, so the report is complete. A process that
// gives no exit code in time yields -1, which no test expects, so a hang shows up as a failed
// check on the code. The last parameter lets a test start the program under another name.
Outcome kvtape(const std::string& dir, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {},
               const std::string& binary = kvtapeBinary()) {
  kvtest::DoorProcess p(binary, args, dir, env);
  const auto code = p.waitExit();
  return {code.value_or(-1), p.output()};
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test gets fresh directories, so catalogues and request numbers start anew. A.tgz holds two
// members and B.zip one, and the counts and sizes in the expected reports follow from that.
class KvtapeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(door);
    fs::create_directories(dir / "vols");
    // The sizes are reported in whole KB, rounded down: 123456 bytes of guide plus the 35 bytes of
    // FILES.BBS make 123491, and 123491 / 1024 is 120.6, shown as 120 KB. The 70000 bytes of
    // PHOTO.JPG give 68.4, shown as 68 KB.
    kvtest::writeTree(
        dir / "a", {{"FILES.BBS", "GUIDE.TXT  The guide to the stars\r\n"}, {"GUIDE.TXT", guide}});
    kvtest::bsdtarCreate(dir / "vols/A.tgz", dir / "a", "-z");
    kvtest::writeTree(dir / "b", {{"PHOTO.JPG", kvtest::someBytes(70000)}});
    kvtest::bsdtarCreate(dir / "vols/B.zip", dir / "b", "--format zip");
  }
  // Must stay the first member: members are initialised in the order of declaration, and door is
  // built from it.
  kvtest::TempDir dir;
  const std::string door = dir / "door";
  const std::string guide = kvtest::someBytes(123456);
};

TEST_F(KvtapeRun, IndexSaysWhatItReadAndFailsForAVolumeThatDoesNotRead) {
  kvtest::writeFile(dir / "vols/broken.tgz", "no archive here\n");
  // The link goes into the tree after SetUp packed it, so A.tgz has to be packed again. The
  // archive then has three entries, of which the report counts two as members and names the third
  // as skipped.
  fs::create_symlink(dir / "a/GUIDE.TXT", dir / "a/LINK.TXT");
  kvtest::bsdtarCreate(dir / "vols/A.tgz", dir / "a", "-z");
  // A label applies to the one volume after it: B.zip becomes PHOTOS, while A.tgz goes by its file
  // name.
  Outcome r = kvtape(door, {"index", dir / "vols/A.tgz", "--label", "PHOTOS", dir / "vols/B.zip",
                            dir / "vols/broken.tgz"});
  // One unreadable volume makes the exit code 1, yet the other two are still indexed and kept, as
  // the volumes run below confirms.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.out, "indexed A.tgz (" + dir / "vols/A.tgz" + "): 2 members, 120 KB\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "  skipped LINK.TXT: a symbolic link\n")) << r.out;
  EXPECT_TRUE(has(r.out, "indexed PHOTOS (" + dir / "vols/B.zip" + "): 1 member, 68 KB\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "kvtape: not indexed: " + dir / "vols/broken.tgz")) << r.out;
  EXPECT_TRUE(has(r.out, "2 of 3 volumes indexed\n")) << r.out;
  EXPECT_TRUE(fs::exists(door + "/KVTAPE.DB"));

  r = kvtape(door, {"volumes"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(has(r.out, "2 volumes: 2 online, 0 offline; 3 members\n")) << r.out;
  EXPECT_TRUE(has(r.out, "PHOTOS")) << r.out;
}

TEST_F(KvtapeRun, TheCatalogueIsWhereTheSettingSays) {
  const std::string cat = dir / "shared/cat.db";
  fs::create_directories(dir / "shared");
  Outcome r = kvtape(door, {"index", dir / "vols/A.tgz"}, {{"KVTAPE_CATALOGUE", cat}});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists(cat));
  EXPECT_FALSE(fs::exists(door + "/KVTAPE.DB"));
  // Without the setting the run looks for KVTAPE.DB in the door directory, where there is none. A
  // listing command reports that and does not create an empty catalogue.
  r = kvtape(door, {"volumes"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.out, "does not exist (kvtape index makes it)")) << r.out;
  r = kvtape(door, {"volumes"}, {{"KVTAPE_CATALOGUE", cat}});
  EXPECT_EQ(r.code, 0) << r.out;
}

TEST_F(KvtapeRun, AVolumeOnATapeWithTwoTapeFiles) {
  // The order of the list fixes the numbers: B.zip becomes tape file 0 and A.tgz tape file 1,
  // which the @0 and @1 suffixes select.
  kvtest::writeTapeImage(dir / "vols/tape.img", {dir / "vols/B.zip", dir / "vols/A.tgz"});
  Outcome r = kvtape(door, {"index", "--label", "T1", dir / "vols/tape.img@0", "--label", "T1",
                            dir / "vols/tape.img@1"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "indexed T1 (" + dir / "vols/tape.img@1" + "): 2 members")) << r.out;
  r = kvtape(door, {"volumes"});
  // Each tape file counts as a volume of its own although both carry the label T1, so label and
  // tape file number together identify one.
  EXPECT_TRUE(has(r.out, "2 volumes: 2 online, 0 offline; 3 members\n")) << r.out;
  tape::Catalogue cat = tape::Catalogue::open(door + "/KVTAPE.DB");
  EXPECT_TRUE(cat.memberAt("T1", 1, "GUIDE.TXT"));
  EXPECT_TRUE(cat.memberAt("T1", 0, "PHOTO.JPG"));
}

// A caller asks for a file whose volume is offline; the sysop's process
// run leaves it waiting, then restores it once the volume is back, for the
// caller's next visit.
TEST_F(KvtapeRun, AnOfflineVolumesRequestWaitsThenProcessRestoresIt) {
  ASSERT_EQ(kvtape(door, {"index", dir / "vols/A.tgz"}).code, 0);
  int64_t id = 0;
  {
    // The inner scope closes the catalogue before the next kvtape process opens the same file.
    tape::Catalogue cat = tape::Catalogue::open(door + "/KVTAPE.DB");
    // The -1 stands where a tape has its tape file number, because A.tgz is a plain archive file.
    // The result is dereferenced unchecked, so the index run above must have succeeded, hence its
    // ASSERT.
    id = cat.addRequest("JOHN DOE", *cat.memberAt("A.tgz", -1, "GUIDE.TXT"));
  }
  // Moving the file away is enough to make the volume offline: the catalogue keeps its members and
  // its path. Moving it back to that same path later brings it online without another index run.
  fs::rename(dir / "vols/A.tgz", dir / "A.away");
  Outcome r = kvtape(door, {"volumes"});
  EXPECT_TRUE(has(r.out, "1 volume: 0 online, 1 offline; 2 members\n")) << r.out;
  r = kvtape(door, {"queue"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(has(r.out, "waiting   JOHN DOE")) << r.out;
  EXPECT_TRUE(has(r.out, "1 waiting (0 on volumes online now")) << r.out;
  r = kvtape(door, {"process"});
  // A request that can only wait is no failure, so the exit code stays 0 and the request keeps its
  // place in the queue.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "waiting  #1 JOHN DOE: GUIDE.TXT: A.tgz is offline (" + dir / "vols/A.tgz" +
                       ")\n0 restored for the callers' next visits, 0 failed, 1 still waiting\n");
  EXPECT_FALSE(fs::exists(door + "/KVREADY/1"));

  fs::rename(dir / "A.away", dir / "vols/A.tgz");
  r = kvtape(door, {"queue"});
  EXPECT_TRUE(has(r.out, "1 waiting (1 on volumes online now")) << r.out;
  r = kvtape(door, {"process"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "ready    #1 JOHN DOE: GUIDE.TXT (120 KB) from " + dir / "vols/A.tgz" +
                       "\n1 restored for the callers' next visits, 0 failed, 0 still waiting\n");
  // The restored file is named after the request's number, not after the member, so two callers
  // asking for the same file do not collide.
  EXPECT_EQ(kvtest::readFile(door + "/KVREADY/1"), guide);
  r = kvtape(door, {"queue"});
  EXPECT_TRUE(has(r.out, "ready     JOHN DOE")) << r.out;

  // The caller's next visit takes it into the door directory.
  tape::Catalogue cat = tape::Catalogue::open(door + "/KVTAPE.DB");
  // The request was made as JOHN DOE, so this also checks that the lookup of a caller ignores
  // case.
  const auto ready = cat.requests("john doe", tape::Request::State::Ready);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].id, id);
  EXPECT_TRUE(tape::collectReady(cat, ready[0], door).ok());
  EXPECT_EQ(kvtest::readFile(door + "/GUIDE.TXT"), guide);
  // A collected request drops out of the plain queue listing but stays in the catalogue, where
  // --all still shows it.
  EXPECT_FALSE(has(kvtape(door, {"queue"}).out, "JOHN DOE"));
  EXPECT_TRUE(has(kvtape(door, {"queue", "--all"}).out, "collected JOHN DOE"));
}

TEST_F(KvtapeRun, ARequestThatCannotBeRestoredFailsWithItsReason) {
  ASSERT_EQ(kvtape(door, {"index", dir / "vols/A.tgz", dir / "vols/B.zip"}).code, 0);
  {
    tape::Catalogue cat = tape::Catalogue::open(door + "/KVTAPE.DB");
    cat.addRequest("JANE ROE", *cat.memberAt("A.tgz", -1, "GUIDE.TXT"));
    cat.addRequest("JANE ROE", *cat.memberAt("B.zip", -1, "PHOTO.JPG"));
  }
  // The sysop's limit refuses the one; the other is gone from its volume.
  fs::remove(dir / "a/GUIDE.TXT");
  // The requests must be made before this: indexing the repacked volume drops GUIDE.TXT from the
  // catalogue, so request 1 is left pointing at a member that is gone.
  kvtest::bsdtarCreate(dir / "vols/A.tgz", dir / "a", "-z");
  ASSERT_EQ(kvtape(door, {"index", dir / "vols/A.tgz"}).code, 0);
  // 3 << 20 is 3145728 bytes, exactly 3 MB, against the limit of 1 MB set for the process run. The
  // volume is indexed again so that the catalogue knows the new size.
  kvtest::writeTree(dir / "b", {{"PHOTO.JPG", kvtest::someBytes(3 << 20)}});
  kvtest::bsdtarCreate(dir / "vols/B.zip", dir / "b", "--format zip");
  ASSERT_EQ(kvtape(door, {"index", dir / "vols/B.zip"}).code, 0);
  Outcome r = kvtape(door, {"process"}, {{"KVTAPE_MAX_MB", "1"}});
  // Unlike a waiting request, a failed one makes the run exit with 1. Both failures are still
  // reported, so the first does not stop the run.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.out, "failed   #1 JANE ROE: GUIDE.TXT: no longer in the catalogue\n")) << r.out;
  EXPECT_TRUE(
      has(r.out, "failed   #2 JANE ROE: PHOTO.JPG: it is 3 MB, more than the limit of 1 MB\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "0 restored for the callers' next visits, 2 failed, 0 still waiting\n"));
  r = kvtape(door, {"queue"});
  EXPECT_TRUE(has(r.out,
                  "0 waiting (0 on volumes online now: kvtape process restores them), 0 "
                  "ready, 2 failed, 0 collected\n"))
      << r.out;
}

TEST_F(KvtapeRun, TheCallersProgramsKnowTheirRoleByNameOrWord) {
  // The mixed case shows that the name is matched without regard to it. Each link leads to the
  // same binary, so only the name it is started under can choose the role.
  for (const char* name : {"MODULE1.EXE", "module2.exe", "Module3.Exe"}) {
    fs::create_symlink(kvtapeBinary(), door + "/" + name);
    // Started as the door starts a module, without the board's arguments:
    // the door's own start says what is missing.
    const Outcome r = kvtape(door, {}, {}, door + "/" + name);
    SCOPED_TRACE(name);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.out, "kvtape: no configuration file on the command line")) << r.out;
  }
  EXPECT_TRUE(has(kvtape(door, {"download"}).out, "no configuration file on the command line"));
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  // Misuse of the command line exits with 2, while a proper command that cannot do its work, here
  // queue without a catalogue, exits with 1. Asking for help prints the same usage text as giving
  // no command, but exits with 0.
  for (const Case& c : std::initializer_list<Case>{
           {{}, 2, "usage: kvtape index"},
           {{"--help"}, 0, "usage: kvtape index"},
           {{"--version"}, 0, "kvtape 2.4"},
           {{"frobnicate"}, 2, "kvtape: unknown command 'frobnicate'"},
           {{"index"}, 2, "usage:"},
           {{"index", "--label"}, 2, "--label needs a label"},
           {{"volumes", "extra"}, 2, "unknown command 'volumes'"},
           {{"queue"}, 1, "does not exist"},
       }) {
    // The first case has no arguments, so args[0] may not be read there.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const Outcome r = kvtape(door, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(has(r.out, c.says)) << r.out;
  }
}

// On a terminal the index run shows how far it is, and clears it after.
TEST_F(KvtapeRun, IndexShowsAProgressBarOnATerminal) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  kvtest::ChildSetup setup;
  // The child gets the terminal by its name, so the test's own descriptor on the slave side is not
  // needed and is closed above.
  setup.terminal = name;
  kvtest::DoorProcess p(kvtapeBinary(), {"index", dir / "vols/A.tgz"}, door, {}, setup);
  std::string seen;
  char buf[4096];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // The master is drained while the child runs, since a full terminal buffer would block its
  // writes. It is non-blocking, so read returns -1 when nothing is there, the inner loop ends and
  // the check for a running child gets its turn.
  kvtest::within(10000, [&] {
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, n);
    return !p.running();
  });
  // Picks up what the child wrote between the last read and its exit; without it the final report
  // line could be missing.
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, n);
  ::close(master);
  EXPECT_EQ(p.waitExit(), 0);
  EXPECT_TRUE(has(seen, "\rA.tgz [")) << seen;
  EXPECT_TRUE(has(seen, "] 100% ")) << seen;
  EXPECT_TRUE(has(seen, "indexed A.tgz")) << seen;
}

// Three callers' requests on the two tape files of one tape, two of them
// for the same file: each tape file is read once, each caller gets a file.
TEST_F(KvtapeRun, ProcessServesEveryRequestOnATape) {
  kvtest::writeTapeImage(dir / "vols/tape.img", {dir / "vols/B.zip", dir / "vols/A.tgz"});
  ASSERT_EQ(kvtape(door, {"index", "--label", "T1", dir / "vols/tape.img@0", "--label", "T1",
                          dir / "vols/tape.img@1"})
                .code,
            0);
  {
    tape::Catalogue cat = tape::Catalogue::open(door + "/KVTAPE.DB");
    // The requests alternate between tape files 1, 0 and 1, so the order of the requests differs
    // from the order on the tape. The report below still lists them by request number.
    cat.addRequest("ANN", *cat.memberAt("T1", 1, "GUIDE.TXT"));
    cat.addRequest("BOB", *cat.memberAt("T1", 0, "PHOTO.JPG"));
    cat.addRequest("CAT", *cat.memberAt("T1", 1, "GUIDE.TXT"));
  }
  const Outcome r = kvtape(door, {"process"});
  EXPECT_EQ(r.code, 0);
  const std::string tape = dir / "vols/tape.img";
  EXPECT_EQ(r.out, "ready    #1 ANN: GUIDE.TXT (120 KB) from " + tape + "@1\n" +
                       "ready    #2 BOB: PHOTO.JPG (68 KB) from " + tape + "@0\n" +
                       "ready    #3 CAT: GUIDE.TXT (120 KB) from " + tape + "@1\n" +
                       "3 restored for the callers' next visits, 0 failed, 0 still waiting\n");
  EXPECT_EQ(kvtest::readFile(door + "/KVREADY/1"), guide);
  EXPECT_EQ(kvtest::readFile(door + "/KVREADY/2"), kvtest::readFile(dir / "b/PHOTO.JPG"));
  EXPECT_EQ(kvtest::readFile(door + "/KVREADY/3"), guide);
}

// What a process run killed midway left in KVREADY goes with the next run
// that restores, once it has not been written to for an hour.
TEST_F(KvtapeRun, ProcessSweepsTheTemporaryFilesOfADeadRun) {
  ASSERT_EQ(kvtape(door, {"index", dir / "vols/A.tgz"}).code, 0);
  {
    tape::Catalogue cat = tape::Catalogue::open(door + "/KVTAPE.DB");
    // The sweep belongs to a run that restores something, so there has to be a request to serve.
    cat.addRequest("ANN", *cat.memberAt("A.tgz", -1, "GUIDE.TXT"));
  }
  fs::create_directories(door + "/KVREADY");
  kvtest::writeFile(door + "/KVREADY/.kvtape-dead01", "half");
  kvtest::writeFile(door + "/KVREADY/.kvtape-live01", "half");
  kvtest::writeFile(door + "/KVREADY/.other", "kept");
  // Two hours puts these past the one-hour limit. The three files separate the two conditions:
  // dead01 is old and has the .kvtape- prefix and goes, live01 has the prefix but is fresh, and
  // .other is old but lacks the prefix.
  for (const char* f : {".kvtape-dead01", ".other"})
    fs::last_write_time(door + "/KVREADY/" + f,
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_EQ(kvtape(door, {"process"}).code, 0);
  EXPECT_FALSE(fs::exists(door + "/KVREADY/.kvtape-dead01"));
  EXPECT_TRUE(fs::exists(door + "/KVREADY/.kvtape-live01"));
  EXPECT_TRUE(fs::exists(door + "/KVREADY/.other"));
  EXPECT_EQ(kvtest::readFile(door + "/KVREADY/1"), guide);
}

// The guide's recipe for a tape image, run as printed: its script makes an
// image of two tape files that kvtape indexes as the guide says.
TEST_F(KvtapeRun, TheGuidesTapeImageRecipeWorksAsPrinted) {
  const std::string text = kvtest::readFile(KV_SOURCE_DIR "/docs/sysop-guide.md");
  // The recipe is cut out of the guide by its text, from this command up to the closing fence of
  // its code block. Rewording the command in the guide makes the ASSERT fail rather than letting
  // the test run something else.
  const size_t start = text.find("python3 - one.tar two.tgz > tape.img <<'PY'");
  ASSERT_NE(start, std::string::npos);
  const size_t end = text.find("```", start);
  ASSERT_NE(end, std::string::npos);
  const std::string recipe = text.substr(start, end - start);
  // The cut must also contain the index command, since the test does not index the image itself
  // and relies on the script for it.
  ASSERT_NE(recipe.find("kvtape index --label DEMO tape.img@0 --label DEMO tape.img@1"),
            std::string::npos);
  // The recipe reads two.tgz and one.tar from its working directory. With the tree of B in one.tar
  // and A.tgz as two.tgz, tape file 0 has one member and tape file 1 has two.
  fs::copy_file(dir / "vols/A.tgz", door + "/two.tgz");
  kvtest::bsdtarCreate(door + "/one.tar", dir / "b");
  kvtest::writeFile(door + "/recipe.sh", recipe);
  // The recipe calls plain kvtape, so the directory of the tested binary goes first in PATH, ahead
  // of an installed one.
  const std::string path = fs::path(kvtapeBinary()).parent_path().string() + ":" + getenv("PATH");
  ASSERT_EQ(kvtest::sh("cd " + kvtest::quoted(door) + " && PATH=" + kvtest::quoted(path) +
                       " sh recipe.sh > recipe.out 2>&1"),
            0)
      << kvtest::readFile(door + "/recipe.out");
  const std::string out = kvtest::readFile(door + "/recipe.out");
  // The recipe names the image by a relative path, but the report shows it in full, under the door
  // directory.
  EXPECT_TRUE(has(out, "indexed DEMO (" + door + "/tape.img@0): 1 member")) << out;
  EXPECT_TRUE(has(out, "indexed DEMO (" + door + "/tape.img@1): 2 members")) << out;
}

}  // namespace
