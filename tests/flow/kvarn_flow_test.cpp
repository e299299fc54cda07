// Whole runs of the door's main flow on the fake platform: start-up, the
// marker, the two entries, the menu, the hand-over and the exit roads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dropfiles/callinfo.h"
#include "dropfiles/doorsys.h"
#include "dropfiles/dorinfo.h"
#include "dropfiles/pcboard.h"
#include "dropfiles/pcboard_builder.h"
#include "dropfiles/sfdoors.h"
#include "flow/kvarn.h"
#include "run/errors.h"
#include "support/e2e.h"
#include "support/fakes.h"
#include "support/rig.h"

namespace {

using kvtest::DoorSys;
using namespace std::string_literals;

// How a run ended.
struct Outcome {
  bool ended = false;
  int exitCode = -1;
  bool handedOver = false;
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<kv::HandOver> handOver;
};

// One door directory on the fake platform: KVARN.CFG naming DOOR.SYS for
// "Test BBS", a caller JOHN DOE who logged on at 14:00 with 60 minutes left,
// and a clock at 14:02:00. A remote caller's terminal answers the ANSI test.
class Visit {
 public:
  explicit Visit(DoorSys doorSys = DoorSys::remote(), std::optional<std::string> logActivity = "Y",
                 pc::LocalTime start = {1994, 12, 21, 14, 2, 0, 0})
      : rig(start) {
    rig.platform.commandLine = "KVARN.CFG";
    rig.write("KVARN.CFG", kvtest::kvarnConfig("DOOR.SYS", "Test BBS", logActivity));
    rig.write("DOOR.SYS", doorSys.text());
    rig.line.onSend = [this](pc::FakeComPort& l, std::string_view chunk) {
      if (answerAnsi && chunk.find("\x1b[6n") != std::string_view::npos)
        l.arriveAt(rig.clock.monotonicMs() + 100, "\x1b[12;40R");
    };
  }

  // The caller's answers, one every four seconds of door time, starting
  // after the ANSI test.
  void answers(const std::vector<std::string>& keys, int64_t firstMs = 4000) {
    int64_t at = firstMs;
    for (const auto& k : keys) {
      rig.callerTypes(at, k);
      at += 4000;
    }
  }

  // Lets the module program be started (it is in the directory and runnable).
  void allowModule(const std::string& fileName) {
    rig.write(fileName, "#!/bin/sh\n");
    rig.process.executable.insert(rig.dir / fileName);
  }

  Outcome run() {
    Outcome o;
    try {
      kv::KVARN(*rig.door);
    } catch (const kv::ProgramEnd& e) {
      o.ended = true;
      o.exitCode = e.exitCode;
    } catch (const kv::HandOver& h) {
      o.handedOver = true;
      o.program = h.program;
      o.argv = h.argv;
      o.env = h.env;
      o.handOver = h;
    }
    return o;
  }

  // The door is started again for the same visit, as a module program does.
  void restart() {
    ::unlink((rig.dir / "NODEIN.NOW").c_str());
    // The exec keeps the lock's descriptor open (here a copy of it, since
    // this run's objects go) and the setting that names it.
    if (auto m = std::move(rig.door->marker)) {
      const auto [name, value] = m->passOn();
      const int copy = ::fcntl(std::stoi(value), F_DUPFD, 3);
      rig.setEnv(name, std::to_string(copy) + value.substr(value.find(':')));
    }
    if (rig.door->com) rig.wait.remove(rig.door->com.get());  // the exec let go of it
    rig.door = std::make_unique<kv::Door>(rig.platform);
    sentBefore = rig.line.sent.size();
  }

  // What the caller received in this run.
  std::string sentThisRun() const { return rig.line.sent.substr(sentBefore); }

  bool has(const std::string& name) const {
    struct stat st {};
    return ::stat((rig.dir / name).c_str(), &st) == 0;
  }

  std::vector<std::string> logLines(const std::string& name) const {
    std::vector<std::string> out;
    std::string all = rig.read(name);
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find("\r\n", pos);
      if (end == std::string::npos) {
        out.push_back(all.substr(pos) + "<no CR LF>");
        break;
      }
      out.push_back(all.substr(pos, end - pos));
      pos = end + 2;
    }
    return out;
  }

  // The text of screen row r from column c (1-based), n characters.
  std::string at(int r, int c, size_t n) const { return rig.row(r).substr(c - 1, n); }

  kvtest::Rig rig;
  bool answerAnsi = true;
  size_t sentBefore = 0;
};

int centredCol(size_t plainLength) {
  int c = (80 - static_cast<int>(plainLength)) / 2;
  return c < 1 ? 1 : c;
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

const char* const kEnteredLine = "^\"JOHN DOE Entered Door at 14:0[23]:\\d\\d on 12-21-1994\"$";

TEST(KvarnLogo, FiveRowsOf53BlockCharacters) {
  const auto& logo = kv::kelvarnLogo();
  for (const std::string& row : logo) {
    EXPECT_EQ(row.size(), 53u);
    for (char c : row) {
      EXPECT_TRUE(c == '\xDB' || c == '\xDF' || c == '\xDC' || c == ' ') << int(c);
    }
  }
  // Every row draws something, and the letters are not run together: some
  // column between them is blank from top to bottom.
  for (const std::string& row : logo) EXPECT_NE(row.find_first_not_of(' '), std::string::npos);
  int blankColumns = 0;
  for (size_t x = 0; x < 53; ++x) {
    bool blank = true;
    for (const std::string& row : logo) blank = blank && row[x] == ' ';
    blankColumns += blank;
  }
  EXPECT_GE(blankColumns, 6);
}

TEST(KvarnActivityLine, QuotesNamePhraseTimeAndDate) {
  struct Case {
    const char* name;
    const char* phrase;
    const char* want;
  };
  const pc::LocalTime t{1994, 12, 21, 14, 2, 33, 0};
  for (const Case& c : std::initializer_list<Case>{
           {"ABC", " Entered Door at ", "\"ABC Entered Door at 14:02:33 on 12-21-1994\""},
           {"ABC", " Logged Off Door at ", "\"ABC Logged Off Door at 14:02:33 on 12-21-1994\""},
           {"ABC", " Exited Door at ", "\"ABC Exited Door at 14:02:33 on 12-21-1994\""},
           // A quote in the name goes in unchanged; nothing is escaped.
           {"JO \"JD\" DOE", " Exited Door at ",
            "\"JO \"JD\" DOE Exited Door at 14:02:33 on 12-21-1994\""},
       }) {
    EXPECT_EQ(kv::activityLine(c.name, c.phrase, t), c.want);
  }
}

// The module is told the caller's line only when the start-up decided it
// (a DOOR32.SYS caller); one the sysop set it inherits with the rest of the
// environment. The sysop's own KVARN_DOOR is not written over.
TEST(KvarnFreshEntry, TheModuleIsToldTheLineTheStartDecided) {
  struct Case {
    bool decided;
    std::vector<std::string> names;
  };
  for (const Case& c :
       {Case{true, {"KVARN_LOCK_FD", "KVARN_COM1"}}, Case{false, {"KVARN_LOCK_FD"}}}) {
    SCOPED_TRACE(c.decided);
    Visit v;
    v.rig.setEnv("KVARN_DOOR", "/opt/kvarn");
    v.rig.setEnv("KVARN_COM1", "/dev/ttyS1");
    if (c.decided) v.rig.settings.decideCom1("fd:7");
    v.allowModule("MODULE1.EXE");
    v.answers({"\r", "L"});
    Outcome o = v.run();
    ASSERT_TRUE(o.handedOver);
    std::vector<std::string> names;
    for (const auto& [name, value] : o.env) names.push_back(name);
    EXPECT_EQ(names, c.names);
    if (c.decided) {
      EXPECT_EQ(o.env.back().second, "fd:7");
    }
  }
}

TEST(KvarnFreshEntry, LogsShowsTheTitleThenTheMenuAndHandsOver) {
  Visit v;
  v.rig.platform.argv = {"/opt/bbs/kvarn", "KVARN.CFG", "/4"};
  v.allowModule("MODULE1.EXE");
  v.answers({"\r", "L"});
  Outcome o = v.run();

  ASSERT_TRUE(o.handedOver);
  EXPECT_EQ(o.program, v.rig.dir / "MODULE1.EXE");
  // The module's own path first, then the board's arguments.
  EXPECT_EQ(o.argv, (std::vector<std::string>{v.rig.dir / "MODULE1.EXE", "KVARN.CFG", "/4"}));
  // Where the door is, for the module to start it again, and the marker's
  // locked descriptor, which stays open across the exec.
  ASSERT_EQ(o.env.size(), 2u);
  EXPECT_EQ(o.env[0], (std::pair<std::string, std::string>{"KVARN_DOOR", v.rig.process.self}));
  EXPECT_EQ(o.env[1].first, "KVARN_LOCK_FD");
  const int fd = std::stoi(o.env[1].second);  // "fd:device:inode"
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  struct stat a {
  }, b{};
  ASSERT_EQ(::fstat(fd, &a), 0);
  ASSERT_EQ(::stat((v.rig.dir / "KVLOCK").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_TRUE(pc::markerHeld(v.rig.dir / "NODEIN.NOW"));
  EXPECT_EQ(v.rig.read("NODEIN.NOW"), "Someone is in Kelvarn\r\n");
  EXPECT_EQ(v.rig.read("TIME"), " 0 \r\n");  // the door started at 14:02: no whole minute in it yet

  auto log = v.logLines("KVDOOR.LOG");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(std::regex_match(log[0], std::regex(kEnteredLine))) << log[0];

  // The caller saw the title, then the press-Enter prompt, then the menu.
  const std::string& sent = v.rig.line.sent;
  size_t title = sent.find("The Ultimate Tape Retrieval System");
  size_t prompt = sent.find("to Continue");
  size_t menu = sent.find("MAIN MENU");
  ASSERT_NE(title, std::string::npos);
  ASSERT_NE(prompt, std::string::npos);
  ASSERT_NE(menu, std::string::npos);
  EXPECT_LT(title, prompt);
  EXPECT_LT(prompt, menu);
  for (const char* text : {"Ostrell", "Presents:", "(v2.4)"})
    EXPECT_NE(sent.find(text), std::string::npos) << text;
  for (const std::string& row : kv::kelvarnLogo()) EXPECT_NE(sent.find(row), std::string::npos);

  // The drawn menu, as the caller left it.
  const auto& logo = kv::kelvarnLogo();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v.at(2 + i, 3, 53), logo[i]) << "logo row " << i;
  EXPECT_EQ(v.at(4, 64, 9), "MAIN MENU");
  const char* items[] = {"L)ist Available Files", "R)estore File(s)", "D)ownload File(s)",
                         "G)oodbye (Logoff)", "Q)uit Back To Test BBS"};
  for (int i = 0; i < 5; ++i) {
    std::string item = items[i];
    EXPECT_EQ(v.at(8 + i, centredCol(item.size()), item.size()), item) << item;
  }
  EXPECT_EQ(v.at(14, centredCol(16), 16), "Minutes Left: 60");
  EXPECT_EQ(v.at(16, centredCol(9), 10), "Command >L");  // the answer echoed after the prompt
}

TEST(KvarnReturnEntry, SkipsTitleAndLogAndCountsTheEarlierMinutes) {
  Visit v;
  v.rig.write("TIME", " 17 \r\n");
  v.allowModule("MODULE3.EXE");
  v.answers({"d"}, 60'000);
  Outcome o = v.run();

  ASSERT_TRUE(o.handedOver);
  EXPECT_EQ(o.program, v.rig.dir / "MODULE3.EXE");
  EXPECT_EQ(v.rig.door->cs.PriorMinutesUsed, 17);
  EXPECT_FALSE(v.has("KVDOOR.LOG"));
  EXPECT_EQ(v.rig.line.sent.find("Ultimate"), std::string::npos);
  EXPECT_EQ(v.rig.line.sent.find("to Continue"), std::string::npos);
  EXPECT_EQ(v.at(14, centredCol(16), 16), "Minutes Left: 43");
  EXPECT_EQ(v.rig.read("TIME"), " 18 \r\n");  // one minute in the door this time
}

TEST(KvarnHandOver, TimeGrowsWithEachHandOverOfTheVisit) {
  Visit v;
  for (const char* m : {"MODULE1.EXE", "MODULE2.EXE", "MODULE3.EXE"}) v.allowModule(m);
  struct Step {
    std::vector<std::string> keys;
    const char* module;
    const char* time;
  };
  // Three minutes in the door at each run: the minutes before the door
  // (the caller logged on at 14:00, the door started at 14:02) are the
  // board's, and never counted again.
  const Step steps[] = {{{"\r", "l"}, "MODULE1.EXE", " 3 \r\n"},
                        {{"r"}, "MODULE2.EXE", " 6 \r\n"},
                        {{"D"}, "MODULE3.EXE", " 9 \r\n"}};
  bool first = true;
  for (const Step& s : steps) {
    if (!first) v.restart();
    first = false;
    v.answers(s.keys, 180'000);
    Outcome o = v.run();
    ASSERT_TRUE(o.handedOver) << s.module;
    EXPECT_EQ(o.program, v.rig.dir / s.module);
    EXPECT_EQ(v.rig.read("TIME"), s.time) << s.module;
  }
  // One entered line for the whole visit.
  EXPECT_EQ(v.logLines("KVDOOR.LOG").size(), 1u);
}

TEST(KvarnHandOver, FindsTheModuleWhateverTheCaseOfItsName) {
  Visit v;
  v.allowModule("module2.exe");
  v.answers({"\r", "r"});
  Outcome o = v.run();
  ASSERT_TRUE(o.handedOver);
  EXPECT_EQ(o.program, v.rig.dir / "module2.exe");
}

TEST(KvarnMenu, EachLetterInEitherCaseTakesItsRoad) {
  struct Case {
    const char* answer;
    const char* module;  // a hand-over, or nullptr for an end
    int exitCode;
    const char* closing;  // the closing log line's phrase, if any
  };
  for (const Case& c : std::initializer_list<Case>{
           {"L", "MODULE1.EXE", 0, nullptr},
           {"l", "MODULE1.EXE", 0, nullptr},
           {"R", "MODULE2.EXE", 0, nullptr},
           {"r", "MODULE2.EXE", 0, nullptr},
           {"D", "MODULE3.EXE", 0, nullptr},
           {"d", "MODULE3.EXE", 0, nullptr},
           {"G", nullptr, 62, " Logged Off Door at "},
           {"g", nullptr, 62, " Logged Off Door at "},
           {"Q", nullptr, 0, " Exited Door at "},
           {"q", nullptr, 0, " Exited Door at "},
       }) {
    SCOPED_TRACE(c.answer);
    Visit v;
    for (const char* m : {"MODULE1.EXE", "MODULE2.EXE", "MODULE3.EXE"}) v.allowModule(m);
    v.answers({"\r", c.answer});
    Outcome o = v.run();
    auto log = v.logLines("KVDOOR.LOG");
    if (c.module) {
      ASSERT_TRUE(o.handedOver);
      EXPECT_EQ(o.program, v.rig.dir / c.module);
      EXPECT_EQ(log.size(), 1u);  // no line at a hand-over
      EXPECT_TRUE(v.has("NODEIN.NOW"));
    } else {
      ASSERT_TRUE(o.ended);
      EXPECT_EQ(o.exitCode, c.exitCode);
      ASSERT_EQ(log.size(), 2u);
      EXPECT_TRUE(std::regex_match(log[1], std::regex(std::string("^\"JOHN DOE") + c.closing +
                                                      "14:0[23]:\\d\\d on 12-21-1994\"$")))
          << log[1];
      EXPECT_FALSE(v.has("TIME"));
      EXPECT_TRUE(v.has("NODEIN.NOW"));  // only the cleaner removes it
    }
  }
}

TEST(KvarnMenu, OtherAnswersAndTheTimeLimitWaitAgainWithoutRedrawing) {
  Visit v;
  v.answers({"\r", "x", "5", " ", "\x1b"});
  // Then nothing for more than the 120 seconds of one wait, then Q.
  v.rig.callerTypes(4000 * 6 + 150'000, "Q");
  Outcome o = v.run();
  ASSERT_TRUE(o.ended);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(count(v.rig.line.sent, "MAIN MENU"), 1u);
  EXPECT_EQ(count(v.rig.line.sent, "Command"), 1u);
  EXPECT_EQ(v.logLines("KVDOOR.LOG").size(), 2u);
}

// A chat clears both screens: when it ends the menu is drawn again, so the
// caller sees what to type; after the sysop's shell its "Press ENTER to
// continue" brings the menu back.
TEST(KvarnMenu, AfterAChatOrTheShellTheMenuIsShownAgain) {
  for (bool shell : {false, true}) {
    SCOPED_TRACE(shell ? "shell" : "chat");
    Visit v;
    v.rig.setEnv("KVARN_SHELL", "/bin/sh");
    v.answers({"\r"});
    if (shell) {
      v.rig.sysopPresses(10'000, pc::key::F5);
      v.rig.callerTypes(20'000, "\r");
    } else {
      v.rig.sysopPresses(10'000, pc::key::F10);
      v.rig.callerTypes(15'000, "hello\r");
      v.rig.sysopPresses(20'000, pc::key::Esc);
    }
    v.rig.callerTypes(30'000, "Q");
    Outcome o = v.run();
    ASSERT_TRUE(o.ended);
    const std::string& s = v.rig.line.sent;
    const size_t end = s.find(shell ? "Press ENTER to continue" : "Sysop CHAT ended at");
    ASSERT_NE(end, std::string::npos);
    const size_t menu = s.find("MAIN MENU", end), prompt = s.find("Command", end);
    EXPECT_NE(menu, std::string::npos);
    EXPECT_NE(prompt, std::string::npos);
    EXPECT_LT(prompt, s.find("Thank you for using", end));
    EXPECT_EQ(count(s, "MAIN MENU"), 2u);
  }
}

// The menu waits 120 seconds at a time; the silence counts from the
// caller's last key across those waits, so a caller who walks away is let go
// by the keyboard time-out (301 seconds, then its 2-second pause), not kept
// until the whole time budget is used up.
TEST(KvarnMenu, SilenceAtTheMenuEndsTheVisitByTheKeyboardTimeOut) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, std::string>> keys;  // ms after the start
    int64_t lastKeyMs;
  };
  const Case cases[] = {
      {"no key after the title", {{4000, "\r"}}, 4000},
      {"a key the menu ignores", {{4000, "\r"}, {200'000, "x"}}, 200'000},
      {"Enter at the menu", {{4000, "\r"}, {250'000, "\r"}}, 250'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    const int64_t start = v.rig.clock.monotonicMs();
    for (const auto& [at, key] : c.keys) v.rig.callerTypes(at, key);
    Outcome o = v.run();
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.exitCode, 0);
    const int64_t took = v.rig.clock.monotonicMs() - start;
    EXPECT_GE(took, c.lastKeyMs + 301'000 + 1900);
    EXPECT_LT(took, c.lastKeyMs + 301'000 + 2500);
    const std::string& s = v.rig.line.sent;
    EXPECT_NE(s.find("Keyboard timeout after 5.0 minutes . . ."), std::string::npos);
    EXPECT_NE(s.find("Thank you for using"), std::string::npos) << "the door end with Y";
    EXPECT_EQ(count(s, "MAIN MENU"), 1u) << "nothing redrawn";
  }
}

// A cursor position report that trickles in, one byte every 0.4 s, is no
// command: its "R" does not start the Restore module. Either at the menu, or
// as the tail of the ANSI test's answer, which the test stopped waiting for.
TEST(KvarnMenu, ATrickledCursorPositionReportIsNoCommand) {
  for (bool duringAnsiTest : {false, true}) {
    SCOPED_TRACE(duringAnsiTest ? "the ANSI test's answer" : "at the menu");
    Visit v;
    v.allowModule("MODULE2.EXE");
    auto trickle = [&v](int64_t fromMs) {
      const std::string report = "\x1b[1;1R";
      for (size_t i = 0; i < report.size(); ++i)
        v.rig.line.arriveAt(fromMs + 400 * static_cast<int64_t>(i + 1), report.substr(i, 1));
    };
    if (duringAnsiTest) {
      v.answerAnsi = false;
      v.rig.line.onSend = [&](pc::FakeComPort&, std::string_view chunk) {
        if (chunk.find("\x1b[6n") != std::string_view::npos) trickle(v.rig.clock.monotonicMs());
      };
      v.answers({"\r", "Q"}, 8000);
    } else {
      v.answers({"\r"});
      trickle(v.rig.at(8000));
      v.rig.callerTypes(20'000, "Q");
    }
    Outcome o = v.run();
    EXPECT_FALSE(o.handedOver) << o.program;
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(v.rig.door->cs.AnsiDetected, -1);
    EXPECT_EQ(count(v.rig.line.sent, "MAIN MENU"), 1u);
  }
}

TEST(KvarnMenu, ShowsMainmenuAnsInsteadOfTheDrawnMenu) {
  Visit v;
  v.rig.write("MAINMENU.ANS", "SYSOP'S OWN MENU\r\nsecond line\r\n");
  v.allowModule("MODULE1.EXE");
  v.answers({"\r", "L"});
  Outcome o = v.run();
  ASSERT_TRUE(o.handedOver);
  EXPECT_EQ(v.at(1, 1, 16), "SYSOP'S OWN MENU");
  EXPECT_EQ(v.rig.line.sent.find("MAIN MENU"), std::string::npos);
  EXPECT_EQ(v.at(14, centredCol(16), 16), "Minutes Left: 60");
  EXPECT_EQ(v.at(16, centredCol(9), 9), "Command >");
}

TEST(KvarnHandOver, AModuleThatCannotStartKeepsTheCallerAtTheMenu) {
  struct Case {
    bool present;  // the file is there but may not be run
    const char* logged;
  };
  for (const Case& c :
       {Case{false, "Kelvarn: node 1: MODULE2.EXE not found, caller kept at the menu ON "},
        Case{true, "Kelvarn: node 1: MODULE2.EXE cannot be run, caller kept at the menu ON "}}) {
    SCOPED_TRACE(c.logged);
    Visit v;
    if (c.present) v.rig.write("MODULE2.EXE", "not a program");
    v.answers({"\r", "R", "q"});
    Outcome o = v.run();
    ASSERT_TRUE(o.ended);  // the q after the failed R was still taken
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(v.rig.line.sent.find("That service is not available right now."), std::string::npos);
    EXPECT_FALSE(v.has("TIME"));
    auto err = v.logLines("LINTEL.ERR");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].rfind(c.logged, 0), 0u) << err[0];
    EXPECT_TRUE(std::regex_search(err[0], std::regex("ON 12-21-1994 AT 14:0[23]:\\d\\d$")));
    EXPECT_EQ(count(v.rig.line.sent, "MAIN MENU"), 1u);
  }
}

// Another node's visit that still runs: it holds the door directory's lock
// (an open file description's lock conflicts within one process too).
class LiveVisit {
 public:
  explicit LiveVisit(const std::string& lock)
      : fd_(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &fl), 0) << lock;
  }
  ~LiveVisit() { ::close(fd_); }

 private:
  int fd_;
};

TEST(KvarnStart, ASecondCallerIsTurnedAway) {
  for (const char* marker : {"NODEIN.NOW", "nodein.now"}) {
    SCOPED_TRACE(marker);
    DoorSys d = DoorSys::remote();
    d.line(11) = "  SPRINGFIELD  ";  // written back trimmed: shows the drop file went back
    Visit v(d);
    v.rig.write(marker, "another node\r\n");
    LiveVisit held(v.rig.dir / "KVLOCK");
    v.rig.write("TIME", " 17 \r\n");
    Outcome o = v.run();
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.exitCode, 0);
    const std::string& sent = v.rig.line.sent;
    size_t b1 = sent.find("Someone Else Is Currently Using Kelvarn.");
    size_t b2 = sent.find("Please Try Again Later.");
    size_t b3 = sent.find("Returning you to Test BBS");
    ASSERT_NE(b1, std::string::npos);
    ASSERT_NE(b2, std::string::npos);
    ASSERT_NE(b3, std::string::npos);
    EXPECT_LT(b1, b2);
    EXPECT_LT(b2, b3);
    EXPECT_NE(sent.find("Thank you for using"), std::string::npos);
    EXPECT_EQ(v.rig.read(marker), "another node\r\n");
    EXPECT_EQ(v.rig.door->cs.PriorMinutesUsed, 0);  // TIME is not looked at
    EXPECT_FALSE(v.has("KVDOOR.LOG"));
    EXPECT_EQ(v.logLines("DOOR.SYS").at(10), "SPRINGFIELD");
  }
}

TEST(KvarnStart, ACallerWithoutAnsiIsTurnedAwayInPlainText) {
  DoorSys d = DoorSys::remote();
  d.line(11) = "  SPRINGFIELD  ";
  Visit v(d);
  v.answerAnsi = false;
  Outcome o = v.run();
  ASSERT_TRUE(o.ended);
  EXPECT_EQ(o.exitCode, 0);
  const std::string& sent = v.rig.line.sent;
  EXPECT_NE(sent.find("Kelvarn requires ANSI.SYS compatibility!\r\nReturning you to Test BBS\r\n"),
            std::string::npos);
  EXPECT_FALSE(v.has("NODEIN.NOW"));
  EXPECT_FALSE(v.has("KVDOOR.LOG"));
  EXPECT_EQ(v.logLines("DOOR.SYS").at(10), "SPRINGFIELD");
}

TEST(KvarnStart, ALocalCallerIsNotAskedAndUsesTheKeyboard) {
  Visit v(DoorSys::local());
  v.rig.sysopPresses(1000, "\r");
  v.rig.sysopPresses(3000, "q");
  Outcome o = v.run();
  ASSERT_TRUE(o.ended);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(v.rig.opens, 0);
  EXPECT_TRUE(v.rig.line.sent.empty());
  EXPECT_EQ(v.logLines("KVDOOR.LOG").size(), 2u);
}

TEST(KvarnActivityLog, OnlyYInEitherCaseSwitchesItOn) {
  struct Case {
    std::optional<std::string> setting;
    bool logs;
  };
  for (const Case& c : std::initializer_list<Case>{{"Y", true},
                                                   {"y", true},
                                                   {"yes", false},
                                                   {"N", false},
                                                   {"", false},
                                                   {std::nullopt, false}}) {
    SCOPED_TRACE(c.setting.value_or("(missing)"));
    Visit v(DoorSys::remote(), c.setting);
    v.answers({"\r", "Q"});
    Outcome o = v.run();
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(v.has("KVDOOR.LOG"), c.logs);
    if (c.logs) {
      EXPECT_EQ(v.logLines("KVDOOR.LOG").size(), 2u);
    }
  }
}

TEST(KvarnRoads, LogOffExitCodeFollowsTheDropFileKind) {
  struct Case {
    const char* dropFile;
    const char* answer;
    int exitCode;
  };
  for (const Case& c : std::initializer_list<Case>{{"DOOR.SYS", "G", 62},
                                                   {"DOOR.SYS", "Q", 0},
                                                   {"USERINFO.DAT", "G", 1},
                                                   {"USERINFO.DAT", "Q", 0}}) {
    SCOPED_TRACE(std::string(c.dropFile) + " " + c.answer);
    Visit v;
    v.rig.write("KVARN.CFG", kvtest::kvarnConfig(c.dropFile, "Test BBS"));
    v.rig.write("USERINFO.DAT", "JOHN DOE\r\n38400\r\nx\r\nY\r\nY\r\n14:00\r\nx\r\n60\r\n");
    v.answers({"\r", c.answer});
    Outcome o = v.run();
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.exitCode, c.exitCode);
  }
}

// The log-off set exit code 62; an error trapped after it (the line fails
// while the modem is told to hang up) must not turn it into 0.
TEST(KvarnRoads, AnErrorAfterTheLogOffKeepsItsExitCode) {
  Visit v;
  v.rig.line.onSend = [&v](pc::FakeComPort& l, std::string_view chunk) {
    if (v.answerAnsi && chunk.find("\x1b[6n") != std::string_view::npos)
      l.arriveAt(v.rig.clock.monotonicMs() + 100, "\x1b[12;40R");
    if (chunk.find("ATH1") != std::string_view::npos)
      throw pc::DosError(pc::err::DeviceIoError, "line gone while hanging up");
  };
  v.answers({"\r", "G"});
  Outcome o = v.run();
  ASSERT_TRUE(o.ended);
  EXPECT_EQ(o.exitCode, 62);
  auto err = v.logLines("LINTEL.ERR");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0].rfind("Lintelkit: ERROR #  57  in Line", 0), 0u) << err[0];
}

// Every end of a visit has its closing line in KVDOOR.LOG, in the format of
// the menu's two: the entered line, then one line that says how it ended.
TEST(KvarnRoads, EveryEndOfAVisitHasItsClosingLine) {
  struct Case {
    const char* what;
    std::function<void(Visit&)> end;
    const char* phrase;
    int minutesLeft = 60;
  };
  const std::vector<Case> cases = {
      {"carrier lost", [](Visit& v) { v.rig.line.hangUpAt(v.rig.at(20'000)); },
       "Lost Carrier in Door"},
      {"SIGHUP or SIGTERM",
       [](Visit& v) {
         v.rig.line.onSend = [&v](pc::FakeComPort& l, std::string_view chunk) {
           if (chunk.find("\x1b[6n") != std::string_view::npos)
             l.arriveAt(v.rig.clock.monotonicMs() + 100, "\x1b[12;40R");
           if (chunk.find("Minutes Left") != std::string_view::npos) v.rig.hangup = true;
         };
       },
       "Hung Up in Door"},
      {"keyboard time-out", [](Visit&) {}, "Timed Out in Door"},
      {"time expired", [](Visit&) {}, "Ran Out of Time in Door", 3},
      {"F8", [](Visit& v) { v.rig.sysopPresses(20'000, pc::key::F8); }, "Sent Back by Sysop"},
      {"Q", [](Visit& v) { v.rig.callerTypes(20'000, "Q"); }, "Exited Door"},
      {"G", [](Visit& v) { v.rig.callerTypes(20'000, "G"); }, "Logged Off Door"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorSys d = DoorSys::remote();
    d.line(19) = std::to_string(c.minutesLeft);
    Visit v(d);
    v.answers({"\r"});
    c.end(v);
    Outcome o = v.run();
    ASSERT_TRUE(o.ended);
    auto log = v.logLines("KVDOOR.LOG");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(std::regex_match(log[0], std::regex(kEnteredLine))) << log[0];
    EXPECT_TRUE(std::regex_match(log[1], std::regex("^\"JOHN DOE " + std::string(c.phrase) +
                                                    " at \\d\\d:\\d\\d:\\d\\d on 12-21-1994\"$")))
        << log[1];
  }
  // A caller turned away was never in: no line at all.
  Visit away;
  away.answerAnsi = false;
  away.rig.line.hangUpAt(away.rig.at(3000));
  ASSERT_TRUE(away.run().ended);
  EXPECT_TRUE(away.logLines("KVDOOR.LOG").empty());
}

// The main module has no error trap: each of these goes on with the visit,
// noted in LINTEL.ERR.
TEST(KvarnFailures, TheMainModuleCarriesOnAndNotesWhy) {
  struct Case {
    const char* what;
    std::function<void(Visit&)> setup;
    std::vector<std::string> answers;
    const char* logged;
    size_t lines = 1;
  };
  const std::vector<Case> cases = {
      {"activity log not writable",
       [](Visit& v) {
         v.rig.files.failWritesMatching = "KVDOOR.LOG";
         v.rig.files.failNumber = 70;
       },
       {"\r", "q"},
       "Kelvarn: node 1: KVDOOR.LOG not written (Permission denied) ON ",
       2},  // the entered and the exited line
      {"TIME not writable",
       [](Visit& v) {
         v.allowModule("MODULE1.EXE");
         v.rig.files.failWritesMatching = "TIME";
         v.rig.files.failNumber = 61;
       },
       {"\r", "L", "q"},
       "Kelvarn: node 1: TIME not written, MODULE1.EXE not started (Disk Full), caller kept at the "
       "menu "
       "ON "},
      {"TIME unreadable",
       [](Visit& v) { ::mkdir((v.rig.dir / "TIME").c_str(), 0755); },
       {"q"},
       "Kelvarn: node 1: TIME unreadable, earlier minutes taken as 0 ("},
      {"TIME too large",
       [](Visit& v) { v.rig.write("TIME", " 99999 \r\n"); },
       {"q"},
       "Kelvarn: node 1: TIME unreadable, earlier minutes taken as 0 (Overflow) ON "},
      {"configuration items missing",
       [](Visit& v) {
         v.rig.write("KVARN.CFG", kvtest::kvarnConfig("DOOR.SYS", "Test BBS", std::nullopt));
       },
       {"\r", "q"},
       "Kelvarn: node 1: configuration file ends before the activity-log switch, log off (Input "
       "Past End) "
       "ON "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    c.setup(v);
    v.answers(c.answers);
    Outcome o = v.run();
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(v.rig.door->cs.PriorMinutesUsed, 0);
    auto err = v.logLines("LINTEL.ERR");
    EXPECT_EQ(err.size(), c.lines);
    for (const auto& line : err) EXPECT_EQ(line.rfind(c.logged, 0), 0u) << line;
  }
}

// ------------------------------------------------------------ time of a visit

// One run of the door in a visit: what the caller and the sysop press (ms
// from the run's start), then, when the run hands over, what the module
// program does to the clock before it starts the door again.
struct Press {
  int64_t ms;
  bool sysop;
  std::string key;
};
struct DoorRun {
  std::vector<Press> presses;
  std::function<void(pc::FakeClock&)> module;  // empty: the run ends the visit
};
struct TimeScenario {
  const char* name;
  pc::LocalTime start;  // the clock when the board starts the door
  int logonMinute;      // the board's logon, where the file carries one
  std::vector<DoorRun> runs;
  // What the visit charges: minutes before the last run (earlier runs and
  // modules), the sysop's adjustments, the minutes left at the end (of a
  // board that counts from the door's start); what the sysop's keys left.
  int prior, adjust, left;
  int levelChange = 0;
  bool printerOn = false;
  bool logoff = false;  // the visit ends with G (else Q)
  // Minutes since the board's logon at the end, for a log-off.
  int usedSinceLogon = 0;
};

std::string hhmm(int minute) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d", minute / 60, minute % 60);
  return b;
}

std::vector<std::string> textLines(const std::string& file) {
  std::vector<std::string> lines;
  for (size_t p = 0, e; (e = file.find("\r\n", p)) != std::string::npos; p = e + 2)
    lines.push_back(file.substr(p, e - p));
  return lines;
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// What a board's files say after the visit, where its kind writes it.
struct Written {
  std::optional<int> left, level, usedToday;
  std::optional<bool> printer;
};

// A drop-file kind: the board's files for a remote caller JOHN DOE with 60
// minutes and level `level`, logged on at `logon` (where the kind carries a
// logon), and the fields its writer puts back.
struct KindCase {
  const char* name;
  int level;
  // Minutes the kind's reader charges for the time from the logon to the
  // door's start (GTUSER.BBS counts its minutes from the logon).
  int beforeDoor;
  std::function<void(kvtest::Rig&, int logon)> board;
  std::function<Written(const kvtest::Rig&)> written;
};

kvtest::Record pcbSysRecord(int logon) {
  return kvtest::Record(128)
      .text(0, 2, "-1")
      .text(2, 2, " 0")
      .text(4, 2, " 0")
      .text(6, 2, " 0")
      .text(8, 1, " ")
      .text(9, 2, "-1")
      .text(11, 1, "Y")
      .text(13, 5, "9600")
      .text(18, 5, "9600")
      .i16(23, 1)
      .text(25, 15, "JOHN")
      .i16(52, logon)
      .text(56, 5, hhmm(logon))
      .i16(63, 100)
      .text(84, 25, "JOHN DOE")
      .i16(109, 60)
      .byte(111, 1)
      .text(125, 1, "1");
}

void pcboardBoard(kvtest::Rig& rig, const std::string& dropName, int logon) {
  rig.write("KVARN.CFG", kvtest::kvarnConfig(dropName, "Test BBS"));
  rig.write("PCBOARD.SYS", pcbSysRecord(logon));
  std::string dat;
  for (int n = 1; n <= 90; ++n) dat += (n == 29 ? "USERS" : n == 30 ? "CALLER" : "x") + "\r\n"s;
  rig.write("PCBOARD.DAT", dat);
  rig.write("USERS", kvtest::Record(400).text(87, 6, "941220").byte(107, 100).i16(108, 5));
}

std::optional<int> pcbSysLeft(const kvtest::Rig& rig) {
  const std::string r = rig.read("PCBOARD.SYS");
  // A log-off leaves the node record blank from offset 9.
  if (r.substr(9) == std::string(119, ' ')) return std::nullopt;
  return kvtest::readI16(r, 109);
}

Written doorSysWritten(const kvtest::Rig& rig) {
  auto l = textLines(rig.read("DOOR.SYS"));
  return {std::stoi(l.at(18)), std::stoi(l.at(14)), std::nullopt, l.at(6) == "Y"};
}

const std::vector<KindCase>& kindCases() {
  static const std::vector<KindCase> kinds = {
      {"PCBOARD.SYS", 100, 0,
       [](kvtest::Rig& rig, int logon) { pcboardBoard(rig, "PCBOARD.SYS", logon); },
       [](const kvtest::Rig& rig) {
         return Written{pcbSysLeft(rig), std::nullopt, std::nullopt,
                        rig.read("PCBOARD.SYS").substr(2, 2) == "-1"};
       }},
      {"USERS.SYS", 100, 0,
       [](kvtest::Rig& rig, int logon) {
         pcboardBoard(rig, "USERS.SYS", logon);
         rig.write(
             "USERS.SYS",
             kvtest::Record(258, '\0').text(40, 26, "JOHN DOE", '\0').i16(145, 100).i16(220, 30));
       },
       [](const kvtest::Rig& rig) {
         const std::string u = rig.read("USERS.SYS");
         return Written{pcbSysLeft(rig), kvtest::readI16(u, 145), kvtest::readI16(u, 220),
                        rig.read("PCBOARD.SYS").substr(2, 2) == "-1"};
       }},
      {"DOOR.SYS", 100, 0,
       [](kvtest::Rig& rig, int logon) {
         DoorSys d = DoorSys::remote();
         d.line(44) = hhmm(logon);
         rig.write("KVARN.CFG", kvtest::kvarnConfig("DOOR.SYS", "Test BBS"));
         rig.write("DOOR.SYS", d.text());
       },
       doorSysWritten},
      {"CALLINFO.BBS", 100, 0,
       [](kvtest::Rig& rig, int logon) {
         std::vector<std::string> l(36, "x");
         l[0] = "JOHN DOE", l[1] = "3", l[3] = "100", l[4] = "60", l[5] = "COLOR", l[7] = "1";
         l[8] = "0", l[10] = hhmm(logon) + " 12-21-94", l[12] = "1", l[13] = "0", l[14] = "0";
         l[17] = "12/20/94 10:00", l[21] = "5", l[22] = "24", l[24] = "0", l[27] = "REMOTE";
         l[28] = "COM1";
         rig.write("KVARN.CFG", kvtest::kvarnConfig("CALLINFO.BBS", "Test BBS"));
         rig.write("CALLINFO.BBS", crlf(l));
       },
       [](const kvtest::Rig& rig) {
         auto l = textLines(rig.read("CALLINFO.BBS"));
         return Written{std::stoi(l.at(4)), std::stoi(l.at(3)), std::nullopt, std::nullopt};
       }},
      {"CHAIN.TXT", 100, 0,
       [](kvtest::Rig& rig, int) {
         std::vector<std::string> l(29, "0");
         l[1] = "JD", l[2] = "JOHN DOE", l[7] = "12/20/94", l[9] = "24", l[10] = "100";
         l[13] = "1", l[15] = "3600", l[19] = "9600", l[20] = "1";
         rig.write("KVARN.CFG", kvtest::kvarnConfig("CHAIN.TXT", "Test BBS"));
         rig.write("CHAIN.TXT", crlf(l));
       },
       [](const kvtest::Rig&) { return Written{}; }},
      {"DORINFO1.DEF", 100, 0,
       [](kvtest::Rig& rig, int) {
         rig.write("KVARN.CFG", kvtest::kvarnConfig("DORINFO1.DEF", "Test BBS"));
         rig.write("DORINFO1.DEF", crlf({"Test BBS", "SAM", "SYSOP", "COM1", "9600 BAUD,N,8,1", "0",
                                         "JOHN", "DOE", "SPRINGFIELD", "1", "100", "60"}));
       },
       [](const kvtest::Rig& rig) {
         auto l = textLines(rig.read("DORINFO1.DEF"));
         return Written{std::stoi(l.at(11)), std::stoi(l.at(10)), std::nullopt, std::nullopt};
       }},
      {"SFDOORS.DAT", 100, 0,
       [](kvtest::Rig& rig, int logon) {
         std::vector<std::string> l(32, "0");
         l[1] = "JOHN DOE", l[2] = "SECRET", l[3] = "JOHN", l[4] = "9600", l[5] = "1", l[6] = "60";
         l[9] = "TRUE", l[10] = "100", l[14] = std::to_string(logon * 60), l[15] = "100";
         l[23] = "1";
         rig.write("KVARN.CFG", kvtest::kvarnConfig("SFDOORS.DAT", "Test BBS"));
         rig.write("SFDOORS.DAT", crlf(l));
       },
       [](const kvtest::Rig& rig) {
         auto l = textLines(rig.read("SFDOORS.DAT"));
         return Written{std::stoi(l.at(6)), std::stoi(l.at(10)), std::nullopt, std::nullopt};
       }},
      {"USERINFO.DAT", 100, 0,
       [](kvtest::Rig& rig, int logon) {
         rig.write("KVARN.CFG", kvtest::kvarnConfig("USERINFO.DAT", "Test BBS"));
         rig.write("DOOR.SYS", DoorSys::remote().text());
         rig.write("USERINFO.DAT",
                   crlf({"JOHN DOE", "9600", "x", "Y", "Y", hhmm(logon), "x", "60"}));
       },
       doorSysWritten},
      {"GTUSER.BBS", 26, 2,
       [](kvtest::Rig& rig, int logon) {
         rig.write("KVARN.CFG", "GTUSER.BBS\r\nTest BBS\r\nx\r\nx\r\n1\r\n1\r\nRESERVED\r\nY\r\n");
         rig.write("GTUSER.BBS",
                   "a JOHN DOE PW 9600,9600 ANSI 12-20-94 60 60 X " + hhmm(logon) + "\r\n");
       },
       [](const kvtest::Rig&) { return Written{}; }},
      {"DOOR32.SYS", 100, 0,
       [](kvtest::Rig& rig, int) {
         rig.setEnv("KVARN_COM1", "fd:9");
         rig.write("KVARN.CFG", kvtest::kvarnConfig("DOOR32.SYS", "Test BBS"));
         rig.write("DOOR32.SYS", crlf({"1", "9", "9600", "Test BBS", "1", "JOHN DOE", "JD", "100",
                                       "60", "1", "1"}));
       },
       [](const kvtest::Rig&) { return Written{}; }},
  };
  return kinds;
}

// Every kind through the same visits: the minutes left in the state and in
// each field the kind writes back, the sysop's level and printer switch,
// and USERS.SYS's minutes used today, all ten kinds alike.
TEST(KvarnVisitTime, EveryKindCountsTheWholeVisitAndKeepsTheSysopsChanges) {
  using pc::key::Esc;
  using pc::key::F10;
  using pc::key::F3;
  using pc::key::Left;
  using pc::key::Right;
  using pc::key::Up;
  const auto later = [](int64_t ms) { return [ms](pc::FakeClock& c) { c.advance(ms); }; };
  const int64_t min = 60'000;
  const std::vector<TimeScenario> scenarios = {
      // 14:02 to 14:12:45 in the door: ten minutes.
      {.name = "fresh visit",
       .start = {1994, 12, 21, 14, 2, 0, 0},
       .logonMinute = 14 * 60,
       // Keys that are no command keep the keyboard time-out away.
       .runs = {{{{4000, false, "\r"},
                  {4 * min, false, "x"},
                  {8 * min, false, "x"},
                  {10 * min + 45'000, false, "Q"}},
                 {}}},
       .prior = 0,
       .adjust = 0,
       .left = 50},
      // 14:02-14:05:30 door, 7 min module, 14:12:30-14:15:30 door, 20 min
      // module, 14:35:30-14:40:45 door: 38 minutes since the door let the
      // caller in, 33 of them before the last run; 40 since the logon.
      {.name = "two hand-overs with time in the modules, then a log-off",
       .start = {1994, 12, 21, 14, 2, 0, 0},
       .logonMinute = 14 * 60,
       .runs = {{{{4000, false, "\r"}, {3 * min + 30'000, false, "L"}}, later(7 * min)},
                {{{3 * min, false, "R"}}, later(20 * min)},
                {{{2 * min + 30'000, false, "x"}, {5 * min + 15'000, false, "G"}}, {}}},
       .prior = 33,
       .adjust = 0,
       .left = 22,
       .logoff = true,
       .usedSinceLogon = 40},
      // Fifteen minutes given, then a hand-over: they stay given.
      {.name = "Up x3 then a hand-over",
       .start = {1994, 12, 21, 14, 2, 0, 0},
       .logonMinute = 14 * 60,
       .runs = {{{{4000, false, "\r"},
                  {6000, true, Up},
                  {6100, true, Up},
                  {6200, true, Up},
                  {3 * min + 30'000, false, "L"}},
                 later(2 * min)},
                {{{3 * min + 15'000, false, "Q"}}, {}}},
       .prior = 5,
       .adjust = -15,
       .left = 67},
      // A chat from 14:03:10 to 14:07:10 gives its four minutes back.
      {.name = "a chat then a hand-over",
       .start = {1994, 12, 21, 14, 2, 0, 0},
       .logonMinute = 14 * 60,
       .runs = {{{{4000, false, "\r"},
                  {70'000, true, F10},
                  {310'000, true, Esc},
                  {6 * min + 30'000, false, "D"}},
                 later(1 * min)},
                {{{2 * min + 15'000, false, "Q"}}, {}}},
       .prior = 7,
       .adjust = -4,
       .left = 55},
      // The level up twice and the printer on, a hand-over, the level down
      // once: the board gets 101 and the printer on.
      {.name = "the sysop's level and switches across a hand-over",
       .start = {1994, 12, 21, 14, 2, 0, 0},
       .logonMinute = 14 * 60,
       .runs = {{{{4000, false, "\r"},
                  {6000, true, Right},
                  {6100, true, Right},
                  {6200, true, F3},
                  {2 * min + 30'000, false, "R"}},
                 later(1 * min)},
                {{{5000, true, Left}, {2 * min + 15'000, false, "Q"}}, {}}},
       .prior = 3,
       .adjust = 0,
       .left = 55,
       .levelChange = 1,
       .printerOn = true},
      // 23:50-23:55:30 door, ten minutes in the module across midnight,
      // 00:05:30-00:08:45 door.
      {.name = "across midnight",
       .start = {1994, 12, 31, 23, 50, 0, 0},
       .logonMinute = 23 * 60 + 48,
       .runs =
           {{{{4000, false, "\r"}, {2 * min + 30'000, false, "x"}, {5 * min + 30'000, false, "L"}},
             later(10 * min)},
            {{{3 * min + 15'000, false, "Q"}}, {}}},
       .prior = 15,
       .adjust = 0,
       .left = 42},
      // The clock is set back ten minutes while the module runs: the module
      // costs nothing, and nothing is given back either.
      {.name = "clock set back during the module",
       .start = {1994, 12, 21, 14, 2, 0, 0},
       .logonMinute = 14 * 60,
       .runs =
           {{{{4000, false, "\r"}, {2 * min + 30'000, false, "x"}, {5 * min + 30'000, false, "L"}},
             [](pc::FakeClock& c) { c.setTime(13, 57, 30); }},
            {{{2 * min + 15'000, false, "Q"}}, {}}},
       .prior = 5,
       .adjust = 0,
       .left = 53},
  };
  for (const TimeScenario& sc : scenarios) {
    for (const KindCase& kind : kindCases()) {
      SCOPED_TRACE(std::string(sc.name) + ", " + kind.name);
      Visit v(DoorSys::remote(), "Y", sc.start);
      kind.board(v.rig, sc.logonMinute);
      for (const char* m : {"MODULE1.EXE", "MODULE2.EXE", "MODULE3.EXE"}) v.allowModule(m);
      Outcome o;
      for (size_t i = 0; i < sc.runs.size(); ++i) {
        const DoorRun& run = sc.runs[i];
        if (i > 0) v.restart();
        for (const Press& p : run.presses) {
          if (p.sysop)
            v.rig.sysopPresses(p.ms, p.key);
          else
            v.rig.callerTypes(p.ms, p.key);
        }
        o = v.run();
        if (run.module) {
          ASSERT_TRUE(o.handedOver) << "run " << i;
          run.module(v.rig.clock);
        }
      }
      ASSERT_TRUE(o.ended);
      EXPECT_EQ(v.logLines("LINTEL.ERR"), std::vector<std::string>{});
      const kv::CallerState& cs = v.rig.door->cs;
      const int left = sc.left - kind.beforeDoor, level = kind.level + sc.levelChange;
      EXPECT_EQ(cs.PriorMinutesUsed, sc.prior);
      EXPECT_EQ(cs.TimeAdjust, sc.adjust);
      EXPECT_EQ(cs.MinutesLeft, left);
      EXPECT_EQ(cs.SecurityLevel, level);
      EXPECT_EQ(cs.PrinterOn, sc.printerOn ? -1 : 0);
      // The sysop's own screen shows the same.
      EXPECT_NE(v.rig.row(25).find("Sec(0)=" + std::to_string(level) + " "), std::string::npos)
          << v.rig.row(25);
      const Written w = kind.written(v.rig);
      if (w.left) {
        EXPECT_EQ(*w.left, left);
      }
      if (w.level) {
        EXPECT_EQ(*w.level, level);
      }
      if (w.printer) {
        EXPECT_EQ(*w.printer, sc.printerOn);
      }
      // The board's 30 minutes used today: plus the call's minutes on a
      // log-off, plus what the sysop took; never less than 30.
      if (w.usedToday) {
        EXPECT_EQ(*w.usedToday, 30 + std::max(0, sc.adjust + (sc.logoff ? sc.usedSinceLogon : 0)));
      }
    }
  }
}

kv::VisitRecord visitRecord(int64_t time, const pc::LocalTime& at, int16_t adjust,
                            const std::string& caller, const std::string& logon) {
  kv::VisitRecord r;
  r.time = time;
  r.at = at;
  r.timeAdjust = adjust;
  r.caller = caller;
  r.logon = logon;
  return r;
}

TEST(KvarnVisitRecord, RoundTripsAndRefusesWhatIsNotOne) {
  const kv::VisitRecord r =
      visitRecord(17, {1994, 12, 21, 23, 59, 58, 0}, -15, "JOHN Q. DOE", "23:48");
  const std::vector<std::string> lines = kv::visitRecordLines(r);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Kelvarn visit record, written with TIME at each hand-over",
                                      "TIME 17", "AT 12-21-1994 23:59:58", "ADJUST -15",
                                      "CALLER JOHN Q. DOE", "LOGON 23:48"}));
  auto back = kv::parseVisitRecord(lines);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->time, 17);
  EXPECT_EQ(kv::wallMinute(back->at), kv::wallMinute(r.at));
  EXPECT_EQ(back->at.second, 58);
  EXPECT_EQ(back->timeAdjust, -15);
  EXPECT_EQ(back->caller, "JOHN Q. DOE");
  EXPECT_EQ(back->logon, "23:48");

  // Each of these is not a record: the restarted door counts TIME alone.
  const std::vector<std::pair<size_t, std::string>> broken = {
      {0, "TIME 17"},       {1, "TIME 1x"},      {2, "AT 13-21-1994 23:59:58"},
      {2, "AT 12-21-1994"}, {3, "ADJUST 40000"}, {3, "ADJUST"},
      {4, "CALLERX"},       {5, "LOGON"},
  };
  for (const auto& [n, text] : broken) {
    SCOPED_TRACE(text);
    auto bad = lines;
    bad[n] = text;
    EXPECT_FALSE(kv::parseVisitRecord(bad));
  }
  EXPECT_FALSE(kv::parseVisitRecord({lines.begin(), lines.begin() + 5}));

  // The first start's logon and minutes, the sysop's level and switches.
  kv::VisitRecord full = r;
  full.logonMinute = 1428;
  full.startMinutesLeft = 58;
  full.sysop = kv::SysopSettings{102, 0, -1, 0, -1, " "};
  const std::vector<std::string> fullLines = kv::visitRecordLines(full);
  EXPECT_EQ(std::vector<std::string>(fullLines.begin() + 6, fullLines.end()),
            (std::vector<std::string>{"LOGONMINUTE 1428", "START 58", "LEVEL 102", "DISPLAY 0",
                                      "PRINTER -1", "PAGE 0", "ALARM -1", "SYSOPCHAR [ ]"}));
  auto fullBack = kv::parseVisitRecord(fullLines);
  ASSERT_TRUE(fullBack);
  EXPECT_EQ(fullBack->logonMinute, 1428);
  EXPECT_EQ(fullBack->startMinutesLeft, 58);
  ASSERT_TRUE(fullBack->sysop);
  EXPECT_EQ(fullBack->sysop->level, 102);
  EXPECT_EQ(fullBack->sysop->display, 0);
  EXPECT_EQ(fullBack->sysop->printer, -1);
  EXPECT_EQ(fullBack->sysop->alarm, -1);
  EXPECT_EQ(fullBack->sysop->sysopChar, " ");
  // Lines in another order and keys a later door adds still read.
  auto moved = fullLines;
  std::swap(moved[1], moved[7]);
  moved.push_back("LOCKED 1");
  auto movedBack = kv::parseVisitRecord(moved);
  ASSERT_TRUE(movedBack);
  EXPECT_EQ(movedBack->time, 17);
  EXPECT_EQ(movedBack->startMinutesLeft, 58);
  // A key twice, a toggle that is no toggle, settings in part: no record.
  for (const char* badLine : {"TIME 18", "PRINTER 1", "LOGONMINUTE 1440"}) {
    const std::string bad = badLine;
    SCOPED_TRACE(bad);
    auto l = fullLines;
    if (bad == "TIME 18") {
      l.push_back(bad);
    } else {
      for (auto& x : l)
        if (x.rfind(bad.substr(0, bad.find(' ')) + " ", 0) == 0) x = bad;
    }
    EXPECT_FALSE(kv::parseVisitRecord(l));
  }
  auto partial = fullLines;
  partial.pop_back();
  EXPECT_FALSE(kv::parseVisitRecord(partial));
}

TEST(KvarnWallMinutes, CountAcrossMidnightMonthsAndYearsAndNeverBackwards) {
  const pc::LocalTime a{1994, 12, 31, 23, 55, 0, 0}, b{1995, 1, 1, 0, 5, 59, 0};
  EXPECT_EQ(kv::wallMinute(b) - kv::wallMinute(a), 10);
  EXPECT_EQ(kv::wallMinute({1996, 3, 1, 0, 0, 0, 0}) - kv::wallMinute({1996, 2, 28, 0, 0, 0, 0}),
            2 * 1440);  // a leap year
  EXPECT_EQ(kv::wallMinute({1970, 1, 1, 0, 1, 0, 0}), 1);
  EXPECT_EQ(kv::minutesBetween(100, 90), 0);
  EXPECT_EQ(kv::minutesBetween(0, int64_t{1} << 40), INT16_MAX);
  // The door started at 23:58 and it is 00:01 now.
  kv::CallerState cs;
  cs.DoorStartMinute = 23 * 60 + 58;
  EXPECT_EQ(kv::doorStartWallMinute(cs, {1995, 1, 1, 0, 1, 10, 0}),
            kv::wallMinute({1994, 12, 31, 23, 58, 0, 0}));
}

// The work file of one visit must not give its minutes or adjustments to
// another: a record that is not this visit's is dropped, and a record
// without its TIME is removed at a fresh entry.
TEST(KvarnVisitRecord, AnotherVisitsRecordIsNotCarried) {
  struct Case {
    const char* what;
    bool time;  // TIME present: a return entry
    kv::VisitRecord record;
    int prior, adjust;
    bool noted, removed;
  };
  const pc::LocalTime at{1994, 12, 21, 13, 50, 0, 0};
  const std::vector<Case> cases = {
      {"this visit", true, visitRecord(12, at, -10, "JOHN DOE", "14:00"), 12 + 12, -10, false,
       false},
      {"another caller", true, visitRecord(12, at, -10, "JANE DOE", "14:00"), 12, 0, true, false},
      {"another logon", true, visitRecord(12, at, -10, "JOHN DOE", "09:00"), 12, 0, true, false},
      {"TIME rewritten since", true, visitRecord(11, at, -10, "JOHN DOE", "14:00"), 12, 0, true,
       false},
      {"a day old", true, visitRecord(12, {1994, 12, 20, 13, 50, 0, 0}, -10, "JOHN DOE", "14:00"),
       12, 0, true, false},
      {"no TIME", false, visitRecord(12, at, -10, "JOHN DOE", "14:00"), 0, 0, false, true},
      // Forged: values the door never writes.
      {"an adjustment of -32768", true, visitRecord(12, at, -32768, "JOHN DOE", "14:00"), 12, 0,
       true, false},
      {"an adjustment of 2000", true, visitRecord(12, at, 2000, "JOHN DOE", "14:00"), 12, 0, true,
       false},
      {"dated 2099", true, visitRecord(12, {2099, 12, 21, 13, 50, 0, 0}, -10, "JOHN DOE", "14:00"),
       12, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    if (c.time) v.rig.write("TIME", " 12 \r\n");
    std::string record;
    for (const auto& l : kv::visitRecordLines(c.record)) record += l + "\r\n";
    v.rig.write("KVVISIT", record);
    v.answers({"\r", "q"}, 30'000);
    Outcome o = v.run();
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(v.rig.door->cs.PriorMinutesUsed, c.prior);
    EXPECT_EQ(v.rig.door->cs.TimeAdjust, c.adjust);
    EXPECT_EQ(v.has("KVVISIT"), !c.removed);
    auto err = v.logLines("LINTEL.ERR");
    EXPECT_EQ(err.size(), c.noted ? 1u : 0u);
    if (c.noted) {
      EXPECT_TRUE(std::regex_search(
          err.at(0),
          std::regex("^Kelvarn: node 1: KVVISIT (is not this visit's|is more than a day old|"
                     "holds (a time after now|an adjustment of -?[0-9]+ minutes), not one the "
                     "door writes: no record), the minutes in TIME alone are counted ON ")))
          << err[0];
    }
  }
}

// A forged TIME granted minutes (-500 gave 560 and wrote 560 back to the
// board; -30000 with a matching record gave 30,060): only what the door
// writes, 0 to a day's minutes, is taken; anything else counts as 0, with a
// note, and its record goes with it.
TEST(KvarnVisitRecord, AForgedTimeGrantsNoMinutes) {
  const pc::LocalTime at{1994, 12, 21, 13, 50, 0, 0};
  for (int forged : {-500, -30000, -1, 1441, 32767}) {
    SCOPED_TRACE(forged);
    const std::string number = (forged < 0 ? "" : " ") + std::to_string(forged);
    Visit v;
    v.rig.write("TIME", number + " \r\n");
    std::string record;
    for (const auto& l : kv::visitRecordLines(visitRecord(forged, at, 0, "JOHN DOE", "14:00")))
      record += l + "\r\n";
    v.rig.write("KVVISIT", record);
    v.answers({"q"}, 30'000);
    Outcome o = v.run();
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(v.rig.door->cs.PriorMinutesUsed, 0);
    EXPECT_LE(v.rig.door->cs.MinutesLeft, 60);
    EXPECT_LE(std::stoi(v.logLines("DOOR.SYS").at(18)), 60) << "minutes written back";
    auto err = v.logLines("LINTEL.ERR");
    ASSERT_GE(err.size(), 1u);
    EXPECT_NE(
        err[0].find("TIME holds " + std::to_string(forged) + " minutes, not 0 to 1440: no record"),
        std::string::npos)
        << err[0];
  }
}

// exec failed after TIME and the record were written: RESUMEVISIT puts
// both back as they were, tells the caller, and the menu answers again.
TEST(KvarnHandOver, AProgramThatWouldNotStartLeavesTheWorkFilesAsFound) {
  Visit v;
  v.rig.write("TIME", " 7 \r\n");
  const std::string record =
      "Kelvarn visit record, written with TIME at each hand-over\r\n"
      "TIME 7\r\nAT 12-21-1994 14:01:00\r\nADJUST -5\r\n"
      "CALLER JOHN DOE\r\nLOGON 14:00\r\n";
  v.rig.write("KVVISIT", record);
  v.allowModule("MODULE2.EXE");
  v.answers({"R"}, 90'000);
  Outcome o = v.run();
  ASSERT_TRUE(o.handedOver);
  EXPECT_EQ(v.rig.read("TIME"), " 9 \r\n");  // 7, 1 in the module (14:01-14:02), 1 in the door
  EXPECT_NE(v.rig.read("KVVISIT"), record);

  v.answers({"q"}, 5000);
  size_t sent = v.rig.line.sent.size();
  int code = kvtest::runToEnd([&] { kv::RESUMEVISIT(*v.rig.door, *o.handOver, 75); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(v.rig.read("TIME"), " 7 \r\n");
  EXPECT_EQ(v.rig.read("KVVISIT"), record);
  std::string after = v.rig.line.sent.substr(sent);
  size_t told = after.find("That service is not available right now.");
  EXPECT_NE(told, std::string::npos);
  EXPECT_NE(after.find("Thank you for using", told), std::string::npos);  // the q was taken
  auto err = v.logLines("LINTEL.ERR");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(
      err[0].rfind("Kelvarn: node 1: MODULE2.EXE could not be started (Path/File access error), "
                   "caller kept at the menu ON ",
                   0),
      0u)
      << err[0];
}

}  // namespace
