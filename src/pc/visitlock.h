// The visit's lock as a module program (MODULE1.EXE to MODULE3.EXE) sees
// it: what it must keep while the caller is with it, and how. Header only,
// POSIX only, so a module program can include it without the door.
//
// The door holds an fcntl write lock on KVLOCK in the door directory for
// the whole visit, and KVLOCK names the process of the visit (its pid and
// start time, which stay the same across exec). The lock's descriptor stays
// open across the hand-over; the environment names it:
//
//   KVARN_LOCK_FD=<descriptor>:<device>:<inode>
//
// A module program
// - keeps that descriptor open, as it got it, until it starts the door
//   again (a program that closes its inherited descriptors skips it:
//   closeDescriptorsKeepingLock below), and starts the door with exec, so
//   the door is the same process and holds the lock on;
// - never deletes, writes or locks KVLOCK;
// - gives no other program the descriptor: a helper it starts, and anything
//   left running after the module, closes it first (dropVisitLockInChild),
//   or the lock outlives the visit and every later caller is turned away;
// - deletes NODEIN.NOW, leaves TIME and KVVISIT in place, and starts the
//   door with the arguments it was given (the marker is the visible sign
//   for people and other tools; the door makes it again).
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kvmodule {

inline constexpr const char* kLockFdSetting = "KVARN_LOCK_FD";
inline constexpr const char* kLockName = "KVLOCK";

// The lock's descriptor the door passed on, when it is still open on the
// file the setting names; -1 otherwise.
inline int visitLockFd() {
  const char* v = std::getenv(kLockFdSetting);
  if (!v) return -1;
  unsigned long long fd = 0, dev = 0, ino = 0;
  char tail = 0;
  if (std::sscanf(v, "%llu:%llu:%llu%c", &fd, &dev, &ino, &tail) != 3 || fd <= 2 || fd > 1u << 20)
    return -1;
  struct stat st {};
  const int n = static_cast<int>(fd);
  if (::fstat(n, &st) != 0 || static_cast<unsigned long long>(st.st_dev) != dev ||
      static_cast<unsigned long long>(st.st_ino) != ino)
    return -1;
  return n;
}

// In a child the module starts that is not the door (after fork, before
// exec): the child does not keep the visit's lock.
inline void dropVisitLockInChild() {
  const int fd = visitLockFd();
  if (fd >= 0) ::close(fd);
}

// Descriptor hygiene for a module: closes every descriptor from `from` up,
// except the visit's lock.
inline void closeDescriptorsKeepingLock(int from = 3) {
  const int keep = visitLockFd();
  const long top = ::sysconf(_SC_OPEN_MAX);
  for (int fd = from; fd < (top > 0 && top < 65536 ? top : 65536); ++fd)
    if (fd != keep) ::close(fd);
}

}  // namespace kvmodule
