/*
 * Gives tests a directory of their own, whole-file reads and writes, and a probe for file locks.
 */
#include "support/tempdir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvtest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the X's in place, so the template is a writable string. An empty TMPDIR
  // counts as unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvtest-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing from the destructor.
  std::filesystem::remove_all(path_, ec);
}

bool lockFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  // The zeroed start and length cover the whole file, and open file description locks require a
  // zero l_pid.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  const bool free = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
  // Closing the descriptor drops the probe's own lock.
  if (fd >= 0) ::close(fd);
  return free;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace kvtest
