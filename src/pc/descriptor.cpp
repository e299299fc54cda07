/*
 * Sorts a descriptor by querying the kernel, without reading from it.
 */
#include "pc/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {

Descriptor describeDescriptor(int fd) {
  if (fd < 0 || ::fcntl(fd, F_GETFD) == -1) return Descriptor::Closed;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Descriptor::Closed;
  if (S_ISSOCK(st.st_mode)) return Descriptor::Socket;
  // Sockets are already settled, so this separates terminals from files and pipes.
  if (::isatty(fd)) return Descriptor::Terminal;
  return Descriptor::Other;
}

}  // namespace pc
