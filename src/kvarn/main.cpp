// kvarn: the door (flow/program.h builds its platform and carries out how
// it ended), or the sysop's kvarn --attach.
#include <cstdio>
#include <string>
#include <vector>

#include "flow/kvarn.h"
#include "flow/program.h"
#include "pc/attachclient.h"
#include "pc/env.h"
#include "pc/settings.h"

namespace {

// --help and --version answer at once: no configuration path begins with
// "--", and a sysop asking must not get the big ERROR screen.
bool answeredOption(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string arg = argv[1];
  if (arg == "--version") {
    std::printf("%s%s\n", kv::kDoorName, kv::kDoorVersion);
  } else if (arg == "--help") {
    std::printf(
        "usage: kvarn CONFIGFILE [/N | /%%IRQ%%]\n"
        "       kvarn --attach [DOORDIR]\n"
        "       kvarn --help | --version\n"
        "%s%s, a tape-retrieval door for bulletin boards. Start it in the door\n"
        "directory with the path of its configuration file; the drop file it names\n"
        "says who the caller is. See kvarn(1) and the sysop's guide,\n"
        "/usr/share/doc/kelvarn/sysop-guide.md from the package (make install:\n"
        "PREFIX/share/doc/kelvarn, /usr/local by default).\n",
        kv::kDoorName, kv::kDoorVersion);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Every setting, read once: nothing after this reads the environment.
  pc::Settings settings = pc::Settings::read(pc::RealEnv{});
  // The sysop's terminal attaching to a running door: a program of its own.
  if (argc >= 2 && std::string(argv[1]) == "--attach")
    return pc::runAttachClient(std::vector<std::string>(argv + 2, argv + argc), settings);
  if (answeredOption(argc, argv)) return 0;

  return kv::runProgram(settings, std::vector<std::string>(argv, argv + argc),
                        {"kvarn", kv::KVARN, kv::RESUMEVISIT});
}
