// The cleaner on a door directory of its own: what it deletes and what it
// must leave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>

#include "kvclean/clean.h"
#include "pc/files.h"
#include "pc/marker.h"
#include "support/fakes.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// Every file and directory under `base`, as paths relative to it.
Names tree(const std::string& base) {
  Names out;
  for (const auto& e : fs::recursive_directory_iterator(base))
    out.insert(fs::relative(e.path(), base).string());
  return out;
}

// Names are in capitals here and in small letters in numberedFiles, so the cases built from both
// also need matching without regard to case. The separator follows the last name too.
std::string numbered(int from, int to, const char* sep) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "F" + std::to_string(i) + ".DAT" + sep;
  return s;
}

Names numberedFiles(int from, int to) {
  Names s;
  for (int i = from; i <= to; ++i) s.insert("door/f" + std::to_string(i) + ".dat");
  return s;
}

// A name in `files` that ends in "/" is made as a directory; any other becomes a small file, with
// its parent directories.
struct Case {
  const char* what;
  Names files;       // under the temporary base; the door runs in "door"
  std::string list;  // door/files, when not empty
  Names left;        // what must remain besides "door"
};

class KvcleanClean : public ::testing::TestWithParam<Case> {};

TEST_P(KvcleanClean, LeavesOnlyWhatItMust) {
  const Case& c = GetParam();
  kvtest::TempDir base;
  fs::create_directories(base / "door");
  for (const auto& f : c.files) {
    if (f.back() == '/') {
      fs::create_directories(base / f);
    } else {
      fs::create_directories(fs::path(base / f).parent_path());
      kvtest::writeFile(base / f, "x");
    }
  }
  // An empty `list` means that no list file exists at all, not that it is empty.
  if (!c.list.empty()) kvtest::writeFile(base / "door/files", c.list);
  pc::FakeEnv env;
  env.vars["KVARN_DRIVE_C"] = base / "door";  // so that "C:" names could reach a file
  const pc::Settings settings = pc::Settings::read(env);
  pc::LinuxFiles files(settings, base / "door");
  kvclean::cleanDirectory(files);
  // Directories are expected to stay in every case, so they are added here and need not be
  // repeated in `left`. The list file is never added, so the cleaner must also delete door/files
  // itself once it has used it.
  Names want = c.left;
  want.insert("door");
  for (const auto& f : c.files)
    if (f.back() == '/') want.insert(f.substr(0, f.size() - 1));
  EXPECT_EQ(tree(base.path()), want);
}

// The list is read as entries separated by commas or line ends, and only the first eight count: of
// F1 to F12, f1 to f8 go and f9 to f12 stay. A name that matches no file is passed over and the
// entries after it still work. The marker and the work files go even without a list.
const Case kCases[] = {
    {"nothing to clean", {}, "", {}},
    {"work files and marker, any case",
     {"door/tapepath", "door/NodeIn.Now", "door/time", "door/kvarn.cfg"},
     "",
     {"door/kvarn.cfg"}},
    {"marker alone", {"door/nodein.now", "door/kvdoor.log"}, "", {"door/kvdoor.log"}},
    {"three names on three lines",
     {"door/a.lst", "door/b.lst", "door/c.lst", "door/d.lst"},
     "A.LST\r\nB.LST\r\nC.LST\r\n",
     {"door/d.lst"}},
    {"two names on one line",
     {"door/a.lst", "door/b.lst", "door/c.lst"},
     "A.LST,B.LST\r\n",
     {"door/c.lst"}},
    {"LF line ends, blanks, quotes",
     {"door/a.lst", "door/b.lst", "door/c.lst"},
     "  A.LST \n\"B.LST\" , C.LST\n",
     {}},
    {"only the first eight of twelve", numberedFiles(1, 12), numbered(1, 12, "\r\n"),
     numberedFiles(9, 12)},
    {"only the first eight of forty-five", numberedFiles(1, 12), numbered(1, 45, ","),
     numberedFiles(9, 12)},
    {"empty and missing entries delete nothing",
     {"door/a.lst", "door/b.lst"},
     "A.LST,,\r\nNOPE.LST,B.LST",
     {}},
    {"wildcards as DEL",
     {"door/restore1.lst", "door/RESTORE2.TMP", "door/restore.txt", "door/keep.lst",
      "door/kvarn.cfg"},
     "RESTORE?.*\r\n",
     {"door/keep.lst", "door/kvarn.cfg"}},
    {"star alone: names without an extension",
     {"door/tapelist", "door/kvarn.cfg"},
     "*\r\n",
     {"door/kvarn.cfg"}},
    {"star dot star spares hidden files and directories",
     {"door/a.lst", "door/kvarn.cfg", "door/.keep", "door/sub/", "door/sub/x.lst"},
     "*.*\r\n",
     {"door/.keep", "door/sub/x.lst", "door/kvarn.cfg"}},
    // A module lists the files it made, never the door's own: `*.*` or a
    // name used to delete the modules, the configuration and the drop file.
    {"star dot star spares the door's own files",
     {"door/a.lst", "door/MODULE1.EXE", "door/module3.exe", "door/KVARN.CFG", "door/DOOR.SYS",
      "door/dorinfo1.def", "door/KVDOOR.LOG", "door/LINTEL.ERR", "door/MAINMENU.ANS",
      "door/KVLOCK"},
     "*.*\r\n",
     {"door/MODULE1.EXE", "door/module3.exe", "door/KVARN.CFG", "door/DOOR.SYS",
      "door/dorinfo1.def", "door/KVDOOR.LOG", "door/LINTEL.ERR", "door/MAINMENU.ANS",
      "door/KVLOCK"}},
    {"names of the door's own files",
     {"door/MODULE1.EXE", "door/KVARN.CFG", "door/DOOR.SYS", "door/b.lst"},
     "MODULE1.EXE,KVARN.CFG,DOOR.SYS,B.LST\r\n",
     {"door/MODULE1.EXE", "door/KVARN.CFG", "door/DOOR.SYS"}},
    {"names that reach outside the directory delete nothing",
     {"outside.txt", "door/sub/x.txt", "door/c.txt", "door/sub/"},
     "..\\OUTSIDE.TXT\r\n../outside.txt\r\nSUB\\X.TXT\r\nsub/x.txt\r\nC:C.TXT\r\n..\r\n.\r\n" +
         std::string("/") + "etc\r\n..\\*.*\r\n",
     {"outside.txt", "door/sub/x.txt", "door/c.txt"}},
    {"a directory named in the list stays", {"door/sub/", "door/a.lst"}, "SUB,A.LST", {}},
    {"the list file may list the marker", {"door/nodein.now", "door/time"}, "NODEIN.NOW", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, KvcleanClean, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           // Test names may hold only letters, digits and underscores, so
                           // everything else becomes "_". Two descriptions that differ only in
                           // such characters would clash.
                           std::string n;
                           for (char ch : std::string(p.param.what))
                             n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           // The cast matters in the loop above: isalnum is undefined for a
                           // negative char.
                           return n;
                         });

// A configuration by any name (its first line names a drop file) and every
// executable file (the board's scripts, the programs) are the door's too.
TEST(KvcleanSafety, AWildcardSparesConfigurationsAndScripts) {
  kvtest::TempDir base;
  fs::create_directories(base / "door");
  // Both configurations end in .txt like list.txt, so only their first line can save them. One
  // names its drop file by a Unix path, the other by a DOS path with a blank after it.
  kvtest::writeFile(base / "door/node1.txt", "/home/bbs/node1/door.sys\r\nMy BBS\r\n");
  kvtest::writeFile(base / "door/node2.txt", "C:\\PCB\\PCBOARD.SYS \r\n");
  kvtest::writeFile(base / "door/run-node1.sh", "#!/bin/sh\n");
  // The script is recognised by its execute permission, which must be set after the file is
  // written.
  fs::permissions(base / "door/run-node1.sh", fs::perms::owner_all);
  kvtest::writeFile(base / "door/list.txt", "tape 1\r\n");
  kvtest::writeFile(base / "door/files", "*.*\r\n");
  pc::Settings settings;
  pc::LinuxFiles files(settings, base / "door");
  kvclean::cleanDirectory(files);
  EXPECT_EQ(tree(base.path()),
            (Names{"door", "door/node1.txt", "door/node2.txt", "door/run-node1.sh"}));
}

TEST(KvcleanSafety, ASymlinkedEntryLosesOnlyTheLink) {
  kvtest::TempDir base;
  fs::create_directories(base / "door");
  kvtest::writeFile(base / "precious.dat", "keep");
  // The link leads out of the door directory, so following it would destroy a file the door does
  // not own.
  fs::create_symlink(base / "precious.dat", base / "door/link.dat");
  kvtest::writeFile(base / "door/files", "LINK.DAT\r\n");
  pc::Settings settings;
  pc::LinuxFiles files(settings, base / "door");
  kvclean::cleanDirectory(files);
  // symlink_status looks at the link itself; a plain exists would answer for the file it points
  // to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(base / "door/link.dat")));
  EXPECT_EQ(kvtest::readFile(base / "precious.dat"), "keep");
}

TEST(KvcleanSafety, FilesThatCannotBeOpenedAreLeftAlone) {
  // Permission bits do not stop root, so the files would open and the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every file";
  kvtest::TempDir base;
  kvtest::writeFile(base / "nodein.now", "x");
  kvtest::writeFile(base / "files", "A.LST\r\n");
  kvtest::writeFile(base / "a.lst", "x");
  ::chmod((base / "nodein.now").c_str(), 0);
  ::chmod((base / "files").c_str(), 0);
  // Deleting needs rights on the directory, not on the file, so an unlink would succeed here. The
  // files stay only because the cleaner gives up on what it cannot open, and a.lst stays because
  // the list naming it cannot be read.
  pc::Settings settings;
  pc::LinuxFiles files(settings, base.path());
  kvclean::cleanDirectory(files);
  EXPECT_TRUE(fs::exists(base / "nodein.now"));
  EXPECT_TRUE(fs::exists(base / "files"));
  EXPECT_TRUE(fs::exists(base / "a.lst"));
}

// A visit that still runs holds its marker: a node whose caller was turned
// away may run the cleaner after its door, and must not clean the visit
// inside. A marker nobody holds is cleaned as always.
TEST(KvcleanSafety, AVisitThatStillRunsIsLeftAlone) {
  // The same files are cleaned twice, once with the marker held by a live VisitMarker and once
  // with a plain file of that name, so the hold is the only thing that decides.
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "left behind");
    kvtest::TempDir dir;
    for (const char* f : {"NODEIN.NOW", "TIME", "KVVISIT", "TAPEPATH", "A.DAT"})
      kvtest::writeFile(dir / f, "x\r\n");
    kvtest::writeFile(dir / "FILES", "A.DAT\r\n");
    pc::Settings settings;
    // Declared outside the `if` so that the marker is still held while the cleaner runs; released
    // earlier, it would look like one left behind.
    std::unique_ptr<pc::VisitMarker> visit;
    if (held) {
      ::unlink((dir / "NODEIN.NOW").c_str());
      // The marker written above is removed first, so that take() makes its own and holds it.
      visit =
          pc::VisitMarker::take(dir / "NODEIN.NOW", "Someone is in Kelvarn\r\n", settings).second;
    }
    pc::LinuxFiles files(settings, dir.path());
    // The result tells whether the directory was cleaned: false when a visit is still inside.
    EXPECT_EQ(kvclean::cleanDirectory(files), !held);
    // Six files were written, and the held visit adds KVLOCK, which makes seven. With nobody
    // inside all six go, KVVISIT and the list included.
    EXPECT_EQ(tree(dir.path()).size(), held ? 7u : 0u);  // and the visit's KVLOCK
  }
}

}  // namespace
