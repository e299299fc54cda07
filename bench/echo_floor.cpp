// The least a program can do to echo a key on a pseudo-terminal: poll with a
// one-second timeout, read, write the byte and a line end back. The figures
// script times it exactly as it times the door, so the door's echo latency
// can be read against what the kernel, the scheduler and the script itself
// cost on this machine at this moment.
//
// With --ansi it first does what a door's start does on the line: asks for
// the cursor position, reads up to the answer's R, then shows a prompt
// ("Command > "): the floor a burst of door starts is read against.
//
// Usage: kvechofloor [--ansi] /dev/pts/N
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool ansi = argc == 3 && std::strcmp(argv[1], "--ansi") == 0;
  if (argc != 2 && !ansi) {
    std::fprintf(stderr, "usage: kvechofloor [--ansi] DEVICE\n");
    return 2;
  }
  const char* device = argv[argc - 1];
  const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    std::perror(device);
    return 1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  if (ansi) {
    static const char request[] = "\x1b[6n";
    if (::write(fd, request, sizeof request - 1) < 0) return 1;
    for (bool answered = false; !answered;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return 1;
      char buf[64];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) return 0;
      for (ssize_t i = 0; i < n; ++i) answered = answered || buf[i] == 'R';
    }
  }
  static const char ready[] = "ready\r\n";
  static const char prompt[] = "Command > ";
  if (ansi ? ::write(fd, prompt, sizeof prompt - 1) < 0 : ::write(fd, ready, sizeof ready - 1) < 0)
    return 1;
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
