// The settings as the start reads them from the environment: each variable
// once, the bad values worded once for where they are first needed.
#include <gtest/gtest.h>

#include <string>

#include "pc/settings.h"
#include "support/fakes.h"

namespace {

TEST(SettingsRead, NothingSetIsEveryDefault) {
  const pc::Settings s = pc::Settings::read(pc::FakeEnv{});
  for (int port = 1; port <= 4; ++port) EXPECT_EQ(s.comValue(port), "") << port;
  EXPECT_EQ(s.comValue(0), "");
  EXPECT_EQ(s.comValue(5), "");
  EXPECT_FALSE(s.com1Decided);
  EXPECT_EQ(s.charset, pc::CharsetSetting::Auto);
  EXPECT_FALSE(s.console);
  EXPECT_FALSE(s.door);
  EXPECT_FALSE(s.lockFd);
  EXPECT_EQ(s.shell.program, "");
  EXPECT_EQ(s.shell.why, "Shell not enabled: set KVARN_SHELL to the shell's full path");
  EXPECT_EQ(s.drive('C'), "");
  EXPECT_TRUE(s.problems.empty());
}

// A drive letter's setting by its upper-case name, else the lower; an
// empty one counts as none.
TEST(SettingsRead, DrivesTakeEitherCaseOfTheName) {
  pc::FakeEnv env;
  env.vars["KVARN_DRIVE_C"] = "/srv/c";
  env.vars["KVARN_DRIVE_d"] = "/srv/d";
  env.vars["KVARN_DRIVE_E"] = "";
  env.vars["KVARN_DRIVE_e"] = "/srv/e";
  env.vars["KVARN_DRIVE_F"] = "/srv/F";
  env.vars["KVARN_DRIVE_f"] = "/srv/f";
  const pc::Settings s = pc::Settings::read(env);
  for (const auto& [letter, dir] : {std::pair<char, const char*>{'C', "/srv/c"},
                                    {'c', "/srv/c"},
                                    {'D', "/srv/d"},
                                    {'e', "/srv/e"},
                                    {'F', "/srv/F"},
                                    {'G', ""},
                                    {'1', ""}})
    EXPECT_EQ(s.drive(letter), dir) << letter;
}

// Each bad value is worded once, with the setting and its value; the door
// raises it as error 68 where the setting is first needed.
TEST(SettingsRead, BadValuesAreKeptWithTheirWords) {
  pc::FakeEnv env;
  env.vars["KVARN_TELNET"] = "true";
  env.vars["KVARN_CHARSET"] = "utf-8";
  const pc::Settings s = pc::Settings::read(env);
  ASSERT_NE(s.problem("KVARN_TELNET"), nullptr);
  EXPECT_EQ(s.problem("KVARN_TELNET")->text, "KVARN_TELNET=true: not yes or no");
  ASSERT_NE(s.problem("KVARN_CHARSET"), nullptr);
  EXPECT_EQ(s.problem("KVARN_CHARSET")->text, "KVARN_CHARSET=utf-8: not cp437, utf8 or auto");
  EXPECT_EQ(s.problem("KVARN_COM1"), nullptr);
  env.vars["KVARN_TELNET"] = "No";
  env.vars["KVARN_CHARSET"] = "UTF8";
  const pc::Settings good = pc::Settings::read(env);
  EXPECT_TRUE(good.problems.empty());
  EXPECT_EQ(good.charset, pc::CharsetSetting::Utf8);
}

// One rule for a shell, in the door and in the attach client: a full path
// or nothing. SHELL is only the attach client's fall-back.
TEST(SettingsRead, AShellIsOnlyAFullPath) {
  struct Case {
    const char* kvarnShell;
    const char* shell;
    const char* program;
    const char* fallBack;
  };
  for (const Case& c : {Case{"/bin/bash", "/bin/zsh", "/bin/bash", "/bin/zsh"},
                        Case{"bash", "/bin/zsh", "", "/bin/zsh"}, Case{"", "zsh", "", ""}}) {
    pc::FakeEnv env;
    env.vars["KVARN_SHELL"] = c.kvarnShell;
    env.vars["SHELL"] = c.shell;
    const pc::Settings s = pc::Settings::read(env);
    EXPECT_EQ(s.shell.program, c.program) << c.kvarnShell;
    EXPECT_EQ(s.loginShell.program, c.fallBack) << c.shell;
  }
}

}  // namespace
