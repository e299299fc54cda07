// kvclean: clears the door's marker and work files from the current
// directory so that the door can be entered again. Takes no arguments and
// ends with exit code 0, or 1 when a file that is there could not be
// deleted (each named on stderr); an argument it does not know cleans
// nothing.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kvclean/clean.h"
#include "pc/env.h"
#include "pc/files.h"
#include "pc/settings.h"

namespace {

void writeTo(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to show it; the cleaning goes on
    done += static_cast<size_t>(n);
  }
}

constexpr const char* kUsage =
    "usage: kvclean\n"
    "Deletes NODEIN.NOW, TIME, KVVISIT, TAPEPATH, FILES and the files FILES\n"
    "names from the current directory (the Kelvarn door directory).\n";

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on stdout must not end the run before the cleaning.
  ::signal(SIGPIPE, SIG_IGN);
  // A mistyped option must never clean a directory by surprise.
  if (argc > 1) {
    const std::string arg = argv[1];
    if (argc == 2 && arg == "--help") {
      writeTo(STDOUT_FILENO, kUsage);
      return 0;
    }
    writeTo(STDERR_FILENO, "kvclean: unknown argument '" + arg + "', nothing cleaned\n" + kUsage);
    return 2;
  }
  // The screen is cleared only on a terminal; redirected output gets the
  // heading alone. Linux line end, as anything read on a Linux stdout.
  std::string heading;
  if (::isatty(STDOUT_FILENO)) heading = "\x1b[2J\x1b[H";
  heading += kvclean::kHeading;
  heading += "\n";
  writeTo(STDOUT_FILENO, heading);
  kvclean::Leftovers left;
  try {
    const pc::Settings settings = pc::Settings::read(pc::RealEnv{});
    pc::LinuxFiles files(settings, ".");
    if (!kvclean::cleanDirectory(files, left))
      writeTo(STDOUT_FILENO, "A visit is in progress (KVLOCK is held): nothing cleaned.\n");
  } catch (...) {
    // Nothing else stops the cleaning of the rest.
  }
  // A file left behind is the next caller's problem: say which and why.
  for (const auto& l : left)
    writeTo(STDERR_FILENO, "kvclean: cannot delete " + l.name + ": " + l.reason + "\n");
  return left.empty() ? 0 : 1;
}
