// kvclean: clears the door's marker and work files from the current
// directory so that the door can be entered again. Takes no arguments and
// always ends with exit code 0.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kvclean/clean.h"
#include "pc/env.h"
#include "pc/files.h"

namespace {

void writeOut(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to show it; the cleaning goes on
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main() {
  // A closed pipe on stdout must not end the run before the cleaning.
  ::signal(SIGPIPE, SIG_IGN);
  // The screen is cleared only on a terminal; redirected output gets the
  // heading alone. Linux line end, as anything read on a Linux stdout.
  std::string heading;
  if (::isatty(STDOUT_FILENO)) heading = "\x1b[2J\x1b[H";
  heading += kvclean::kHeading;
  heading += "\n";
  writeOut(heading);
  try {
    pc::RealEnv env;
    pc::LinuxFiles files(env, ".");
    kvclean::cleanDirectory(files);
  } catch (...) {
    // Every failure is ignored.
  }
  return 0;
}
