// Text files: line ends as boards write them, BASIC's free-format items,
// appends, and the error numbers of failed opens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

// The reader is taken by value, so a caller that passes a named reader has a copy drained. eof()
// is asked before each read because a read at the end raises InputPastEnd instead of returning an
// empty line.
std::vector<std::string> allLines(pc::TextReader r) {
  std::vector<std::string> out;
  while (!r.eof()) out.push_back(r.readLine());
  return out;
}

// The end is tested before readItem skips anything, so leftover line ends still count as one more
// item, an empty one.
std::vector<std::string> allItems(pc::TextReader r) {
  std::vector<std::string> out;
  while (!r.eof()) out.push_back(r.readItem());
  return out;
}

using Lines = std::vector<std::string>;

struct LineCase {
  const char* what;
  // A std::string rather than a char pointer, so that a case can hold NUL bytes.
  std::string bytes;
  Lines lines;
};

// Both the in-memory reader and the stream test use this table, so a case added here must hold for
// both.
const std::vector<LineCase>& lineEndCases() {
  // Literals are split after \x1a because a hex escape takes every hex digit that follows: "\x1ac"
  // would be one escape, not Ctrl-Z and a "c". The NUL case passes its length, 9, since a plain
  // literal would stop at the first NUL.
  static const std::vector<LineCase> cases = {
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"mixed", "a\r\nb\nc\rd\r\n", {"a", "b", "c", "d"}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"empty lines kept", "a\r\n\r\n\nb", {"a", "", "", "b"}},
      {"no final line end", "a\r\nlast", {"a", "last"}},
      {"Ctrl-Z ends the file",
       "a\r\nb\r\n\x1a"
       "c\r\n",
       {"a", "b"}},
      {"Ctrl-Z inside a line",
       "ab\x1a"
       "cd",
       {"ab"}},
      {"NUL bytes kept",
       std::string("a\0b\r\n\0\0\r\n", 9),
       {std::string("a\0b", 3), std::string("\0\0", 2)}},
      {"cp437 bytes kept", "\xc9\xcd\xbb\r\n", {"\xc9\xcd\xbb"}},
      {"empty", "", {}},
      {"only Ctrl-Z", "\x1a", {}},
  };
  return cases;
}

TEST(FilesText, LineEnds) {
  for (const auto& c : lineEndCases())
    EXPECT_EQ(allLines(pc::TextReader(c.bytes)), c.lines) << c.what;
}

TEST(FilesText, ReadingPastTheEndIsError62) {
  pc::TextReader empty("");
  EXPECT_TRUE(empty.eof());
  EXPECT_EQ(errorOf([&] { empty.readLine(); }), pc::err::InputPastEnd);
  EXPECT_EQ(errorOf([&] { empty.readItem(); }), pc::err::InputPastEnd);

  pc::TextReader two("one\r\ntwo\r\n");
  two.readLine();
  two.readLine();
  // The last CR LF ends "two" and does not begin a third, empty line.
  EXPECT_TRUE(two.eof());
  EXPECT_EQ(errorOf([&] { two.readLine(); }), pc::err::InputPastEnd);
}

TEST(FilesText, ItemsAsBasicInputReadsThem) {
  struct Case {
    const char* what;
    std::string bytes;
    Lines items;
  };
  // For "A\r\n\r\n" the first read takes "A" and one CR LF. Two bytes remain, so eof() is false;
  // the second read skips them, meets the end and returns "" without an error. With "A," the comma
  // goes with the first item and nothing remains.
  const Case cases[] = {
      {"one per line", "A.TXT\r\nB.TXT\r\nC.TXT\r\n", {"A.TXT", "B.TXT", "C.TXT"}},
      {"comma separated", "A.TXT,B.TXT\r\n", {"A.TXT", "B.TXT"}},
      {"leading blanks and tabs skipped", "  A,\t B", {"A", "B"}},
      {"trailing blanks dropped", "A  ,B \r\n", {"A", "B"}},
      {"inner blanks kept", "NEW YORK,X", {"NEW YORK", "X"}},
      {"quoted", "\"A, B\",C", {"A, B", "C"}},
      {"quoted keeps blanks", "\"  A  \"\r\nB", {"  A  ", "B"}},
      {"after the closing quote up to the comma is dropped", "\"A\"xyz,B", {"A", "B"}},
      {"quoted runs over a line end", "\"A\r\nB\",C", {"A\r\nB", "C"}},
      {"unclosed quote runs to the end", "\"AB", {"AB"}},
      {"two commas give an empty item", "A,,B", {"A", "", "B"}},
      {"leading comma gives an empty item", ",B", {"", "B"}},
      // Line ends before an item are skipped like blanks.
      {"comma then line end", "A,\r\nB\r\n", {"A", "B"}},
      {"blank lines give no items", "A\r\n\r\n\r\nB", {"A", "B"}},
      {"LF and lone CR end items", "A\nB\rC", {"A", "B", "C"}},
      // A comma at the very end leaves the file at its end: no more items.
      {"trailing comma", "A,", {"A"}},
      // An end reached while skipping still ends the item, empty.
      {"trailing blank line", "A\r\n\r\n", {"A", ""}},
      {"number with its blanks", " 12 \r\n", {"12"}},
      {"Ctrl-Z ends the items", "A,B\x1a,C", {"A", "B"}},
  };
  for (const auto& c : cases) EXPECT_EQ(allItems(pc::TextReader(c.bytes)), c.items) << c.what;
}

TEST(FilesText, ItemsAndLinesShareOnePosition) {
  pc::TextReader r("first line\r\nA, B\r\nnext line\r\n");
  EXPECT_EQ(r.readLine(), "first line");
  EXPECT_EQ(r.readItem(), "A");
  EXPECT_EQ(r.readItem(), "B");
  // Reading "B" also consumed its CR LF; otherwise this would return the empty rest of that line.
  EXPECT_EQ(r.readLine(), "next line");
  EXPECT_TRUE(r.eof());
}

class FilesOnDisk : public ::testing::Test {
 protected:
  TempDir dir;
  pc::Settings settings;
  // Members are built in the order declared, and this one needs both settings and the directory,
  // so it must stay last.
  pc::LinuxFiles files{settings, dir.path()};
};

TEST_F(FilesOnDisk, OpenTextReadsTheWholeFile) {
  writeFile(dir / "door.sys", "COM1:\n19200\r\n");
  pc::TextReader r = files.openText("DOOR.SYS");
  // The size counts line end bytes too: 6 for "COM1:\n" and 7 for "19200\r\n".
  EXPECT_EQ(r.size(), 13);
  EXPECT_EQ(allLines(r), (Lines{"COM1:", "19200"}));
  writeFile(dir / "empty", "");
  EXPECT_TRUE(files.openText("EMPTY").eof());
}

// A file read a piece at a time gives the same lines as one read whole,
// also where a line end, a CR LF or Ctrl-Z falls at a piece's edge.
TEST_F(FilesOnDisk, AStreamReadsTheLinesAsTheWholeFileDoes) {
  const size_t piece = pc::TextStream::kPieceBytes;
  // One byte short of a piece, so whatever follows it straddles the edge: in fill + "\r\nb" the CR
  // is the last byte of the first piece and the LF the first of the second.
  const std::string fill(piece - 1, 'x');
  std::vector<LineCase> cases = lineEndCases();
  cases.push_back({"CR LF across pieces", fill + "\r\nb", {fill, "b"}});
  cases.push_back({"LF CR across pieces", fill + "\n\rb", {fill, "", "b"}});
  cases.push_back({"lone CR ends the first piece", fill + "\r", {fill}});
  cases.push_back({"a line longer than a piece", fill + fill + "\r\nb", {fill + fill, "b"}});
  cases.push_back({"Ctrl-Z in the second piece",
                   fill + "\r\nab\x1a"
                          "cd\r\n",
                   {fill, "ab"}});
  for (const auto& c : cases) {
    writeFile(dir / "x.txt", c.bytes);
    pc::TextStream lines = files.openStream("X.TXT");
    Lines got;
    while (!lines.eof()) got.push_back(lines.readLine());
    EXPECT_EQ(got, c.lines) << c.what;
    EXPECT_EQ(errorOf([&] { lines.readLine(); }), pc::err::InputPastEnd) << c.what;

    // Reading lines used up the first stream, so the pieces need a fresh one.
    pc::TextStream pieces = files.openStream("X.TXT");
    std::string bytes;
    // An empty piece means the end. Each view is copied into bytes before the next readPiece call.
    for (std::string_view p = pieces.readPiece(); !p.empty(); p = pieces.readPiece()) {
      EXPECT_LE(p.size(), piece);
      bytes += p;
    }
    // Without a Ctrl-Z, find gives npos and substr keeps the whole string; "ab", Ctrl-Z, "cd"
    // gives "ab".
    EXPECT_EQ(bytes, c.bytes.substr(0, c.bytes.find('\x1a'))) << c.what;
  }
}

TEST_F(FilesOnDisk, AStreamHasNoSizeLimit) {
  // Sparse: takes no disk space; its NUL bytes are a line of 17 MiB.
  writeFile(dir / "huge", "");
  // 17,825,792 bytes, 1 MiB beyond the 16 MiB at which openText is tested to refuse a file.
  const off_t size = (16 << 20) + (1 << 20);
  ASSERT_EQ(::truncate((dir / "huge").c_str(), size), 0);
  pc::TextStream s = files.openStream("HUGE");
  off_t total = 0;
  for (std::string_view p = s.readPiece(); !p.empty(); p = s.readPiece()) total += p.size();
  EXPECT_EQ(total, size);
}

TEST_F(FilesOnDisk, FailedOpensCarryTheNumberThatDescribesThem) {
  std::filesystem::create_directories(dir / "sub");
  writeFile(dir / "plain", "x");
  struct Case {
    const char* name;
    int16_t number;
  };
  const Case cases[] = {
      {"MISSING.TXT", pc::err::FileNotFound},       {"NODIR/MISSING.TXT", pc::err::PathNotFound},
      {"PLAIN/MISSING.TXT", pc::err::PathNotFound},  // a file where a directory should be
      {"SUB", pc::err::PathFileAccessError},        {"", pc::err::BadFileName},
  };
  // Both ways of opening must give the same number for the same name.
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { files.openText(c.name); }), c.number) << c.name;
    EXPECT_EQ(errorOf([&] { files.openStream(c.name); }), c.number) << c.name;
  }
  EXPECT_EQ(errorOf([&] { files.size("MISSING.TXT"); }), pc::err::FileNotFound);
  EXPECT_EQ(errorOf([&] { files.size("NODIR/MISSING.TXT"); }), pc::err::PathNotFound);
  EXPECT_EQ(files.size("PLAIN"), 1);
}

TEST_F(FilesOnDisk, AnUnreadableFileIsPermissionDenied) {
  // Root ignores permission bits, so the open below would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  writeFile(dir / "secret", "x");
  ::chmod((dir / "secret").c_str(), 0);
  EXPECT_EQ(errorOf([&] { files.openText("SECRET"); }), pc::err::PermissionDenied);
  EXPECT_FALSE(files.canOpenForReading("SECRET"));
  // Finding a name depends on the directory's permissions, not on the file's own mode.
  EXPECT_TRUE(files.exists("SECRET"));
}

TEST_F(FilesOnDisk, AFileTooLargeToHoldIsOutOfMemory) {
  // Sparse: takes no disk space.
  writeFile(dir / "huge", "");
  // One byte over 16 MiB. This is an ASSERT because after a failed truncate the file would be
  // empty, and the check below would fail for a misleading reason.
  ASSERT_EQ(::truncate((dir / "huge").c_str(), (16 << 20) + 1), 0);
  EXPECT_EQ(errorOf([&] { files.openText("HUGE"); }), pc::err::OutOfMemory);
}

TEST_F(FilesOnDisk, AppendLineAddsOneLineWithCrLf) {
  files.appendLine("KVDOOR.LOG", "one");
  files.appendLine("kvdoor.log", "two");  // the same file, found without regard to case
  EXPECT_EQ(readFile(dir / "KVDOOR.LOG"), "one\r\ntwo\r\n");
  // Appending creates a missing file but not a missing directory.
  EXPECT_EQ(errorOf([&] { files.appendLine("NODIR/X.LOG", "x"); }), pc::err::PathNotFound);
}

TEST(FilesErrno, MapsToTheNumberWhoseMessageDescribesIt) {
  struct Case {
    int e;
    int16_t number;
  };
  // The numbers are written out rather than taken from pc::err, so a changed constant there cannot
  // go unnoticed. Linux reports ENOENT for a missing directory as well as a missing file, so the
  // PathNotFound expected above for NODIR cannot come from this mapping alone.
  const Case cases[] = {
      {ENOENT, 53},       {ENOTDIR, 76}, {EACCES, 70}, {EPERM, 70},  {EROFS, 70},
      {ENOSPC, 61},       {EDQUOT, 61},  {EEXIST, 58}, {EISDIR, 75}, {EIO, 57},
      {ENAMETOOLONG, 64}, {ENXIO, 68},   {ENOMEM, 7},  {EBADF, 52},
  };
  for (const auto& c : cases) EXPECT_EQ(pc::errnoToDosError(c.e), c.number) << c.e;
}

}  // namespace
