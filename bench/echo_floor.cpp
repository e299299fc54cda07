// The least a program can do to echo a key on a pseudo-terminal: poll with a
// one-second timeout, read, write the byte and a line end back. The figures
// script times it exactly as it times the door, so the door's echo latency
// can be read against what the kernel, the scheduler and the script itself
// cost on this machine at this moment.
//
// Usage: kvechofloor /dev/pts/N
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvechofloor DEVICE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  static const char ready[] = "ready\r\n";
  if (::write(fd, ready, sizeof ready - 1) < 0) return 1;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 1000);
    if (r < 0 && errno != EINTR) return 1;
    if (r <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == 'Q') return 0;
      const char out[3] = {buf[i], '\r', '\n'};
      if (::write(fd, out, sizeof out) < 0 && errno != EAGAIN) return 1;
    }
  }
}
