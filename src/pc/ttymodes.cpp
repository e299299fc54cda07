#include "pc/ttymodes.h"

#include <cerrno>
#include <cstring>

namespace pc {
namespace {

bool took(int fd, const termios& modes) {
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return false;
  return now.c_iflag == modes.c_iflag && now.c_oflag == modes.c_oflag &&
         now.c_cflag == modes.c_cflag && now.c_lflag == modes.c_lflag;
}

}  // namespace

std::string putModesBack(int fd, const termios& modes) {
  int e = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int r;
    do {
      r = ::tcsetattr(fd, TCSANOW, &modes);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      e = errno;
      continue;
    }
    if (took(fd, modes)) return "";
    e = 0;
  }
  return e ? std::strerror(e) : "not every mode took";
}

}  // namespace pc
