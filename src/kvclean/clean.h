// The cleaner's work, apart from its heading: the retrieval programs' list
// file and the files it names, their path file, the door's marker and its
// work files. Header-only so that the tests can run it on a directory of
// their own without the program around it.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/error.h"
#include "pc/files.h"
#include "pc/marker.h"
#include "pc/workfiles.h"

namespace kvclean {

inline constexpr std::string_view kHeading = "Now Cleaning Kelvarn Directory.....";
inline constexpr size_t kListRoom = 40;  // entries kept from FILES
inline constexpr size_t kDeleted = 8;    // entries that are deleted

// A FILES entry names a file of this directory only. Anything that could
// reach elsewhere (a path, a drive, "." or "..") deletes nothing; DOS names
// cannot hold ":" at all.
inline bool staysInDirectory(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

// The door's own files, which no FILES entry deletes (a module lists the
// files it made; a `*.*` used to wipe the door): the module programs, the
// configuration and the drop files (by name, and any file whose first line
// names a drop file, as a configuration's does), the logs, the menu screen,
// the visit's lock, and every executable file (the programs and the board's
// scripts). The marker and the work files kvclean deletes itself.
// The drop files themselves are pc::workfiles::kDropFiles.
inline constexpr const char* kKept[] = {"MODULE*.EXE", "*.CFG",        "PCBOARD.DAT", "KVDOOR.LOG",
                                        "LINTEL.ERR",  "MAINMENU.ANS", "KVLOCK"};

// Whether `line` (a configuration's first) names a drop file: it ends in
// one of the drop files' names.
inline bool namesDropFile(std::string line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  const size_t slash = line.find_last_of("/\\:");
  const std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
  if (name.empty() || pc::hasWildcard(name)) return false;
  for (const char* drop : pc::workfiles::kDropFiles)
    if (pc::dosWildcardMatch(drop, name)) return true;
  return false;
}

// The first line of a plain file, at most 512 bytes; "" for anything else.
inline std::string firstLine(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return "";
  struct stat st {};
  std::string line;
  char buf[512];
  ssize_t n = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (n = ::pread(fd, buf, sizeof buf, 0)) > 0)
    line.assign(buf, static_cast<size_t>(n));
  ::close(fd);
  return line.substr(0, line.find_first_of("\r\n"));
}

inline bool doorsOwn(const pc::Files& files, const std::string& name) {
  for (const char* kept : kKept)
    if (pc::dosWildcardMatch(kept, name)) return true;
  for (const char* drop : pc::workfiles::kDropFiles)
    if (pc::dosWildcardMatch(drop, name)) return true;
  std::string path;
  try {
    path = files.resolve(name);
  } catch (const pc::DosError&) {
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
    return true;
  return namesDropFile(firstLine(path));
}

// The entries of FILES: its items in order, at most 40; further items are
// read and dropped.
inline std::vector<std::string> readList(const pc::Files& files) {
  std::vector<std::string> entries;
  try {
    pc::TextReader list = files.openText(pc::workfiles::kModuleList);
    while (!list.eof()) {
      std::string item = list.readItem();
      if (entries.size() < kListRoom) entries.push_back(std::move(item));
    }
  } catch (const pc::DosError&) {
    // Keep what was read; the list is deleted all the same.
  }
  return entries;
}

// A file that is there and could not be deleted, and why: the next caller
// would find it (a marker that skips the title, minutes already charged).
struct Leftover {
  std::string name;
  std::string reason;
};
using Leftovers = std::vector<Leftover>;

// Deletes a file; one that is absent is no failure.
inline void removeFile(pc::Files& files, const std::string& name, Leftovers& left) {
  errno = 0;
  if (files.remove(name)) return;
  const int e = errno;
  if (files.exists(name)) left.push_back({name, e ? std::strerror(e) : "not deleted"});
}

// Deletes one entry: the file of that name, or every file a wildcard
// matches. Dot files are Linux's hidden files, which DOS wildcards never
// deleted.
inline void deleteEntry(pc::Files& files, std::string name, Leftovers& left) {
  name.resize(std::min(name.size(), name.find('\0')));  // DOS reads a name up to its NUL
  if (!staysInDirectory(name)) return;
  if (!pc::hasWildcard(name)) {
    if (!doorsOwn(files, name)) removeFile(files, name, left);
    return;
  }
  std::vector<std::string> names;
  try {
    names = files.list(".");
  } catch (const pc::DosError&) {
    return;
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names)
    if (n.front() != '.' && pc::dosWildcardMatch(name, n) && !doorsOwn(files, n))
      removeFile(files, n, left);
}

// A visit that still runs holds the door directory's lock (pc/marker.h), as
// a file locked on DOS could not be opened: then the marker, TIME and the
// module programs' files are that visit's, and nothing is cleaned. The
// cleaner holds the lock itself while it cleans, so no door lets a caller
// in meanwhile.
inline std::unique_ptr<pc::CleanerGuard> noVisitRunning(const pc::Files& files) {
  try {
    return pc::CleanerGuard::take(files.resolve(pc::workfiles::kLock));
  } catch (const pc::DosError&) {
    return pc::CleanerGuard::take("./" + std::string(pc::workfiles::kLock));
  }
}

// Cleans the directory; false (and nothing deleted) while a visit runs.
// What was there and could not be deleted goes to `left`.
inline bool cleanDirectory(pc::Files& files, Leftovers& left) {
  const auto guard = noVisitRunning(files);
  if (!guard) return false;
  using namespace pc::workfiles;
  if (files.canOpenForReading(kModuleList)) {
    const std::vector<std::string> entries = readList(files);
    removeFile(files, kModuleList, left);
    for (size_t i = 0; i < entries.size() && i < kDeleted; ++i)
      deleteEntry(files, entries[i], left);
  }
  for (const char* name : {kTapePath, kMarker, kTime, kVisitRecord})
    if (files.canOpenForReading(name)) removeFile(files, name, left);
  guard->cleaned();
  return true;
}

inline bool cleanDirectory(pc::Files& files) {
  Leftovers ignored;
  return cleanDirectory(files, ignored);
}

}  // namespace kvclean
