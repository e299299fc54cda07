// The cleaner's work, apart from its heading: the retrieval programs' list
// file and the files it names, their path file, the door's marker and its
// work files. Header-only so that the tests can run it on a directory of
// their own without the program around it.
#pragma once
#include <algorithm>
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

// Deletes one entry: the file of that name, or every file a wildcard
// matches. Dot files are Linux's hidden files, which DOS wildcards never
// deleted. Failures are ignored.
inline void deleteEntry(pc::Files& files, std::string name) {
  name.resize(std::min(name.size(), name.find('\0')));  // DOS reads a name up to its NUL
  if (!staysInDirectory(name)) return;
  if (!pc::hasWildcard(name)) {
    files.remove(name);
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
    if (n.front() != '.' && pc::dosWildcardMatch(name, n)) files.remove(n);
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
inline bool cleanDirectory(pc::Files& files) {
  const auto guard = noVisitRunning(files);
  if (!guard) return false;
  using namespace pc::workfiles;
  if (files.canOpenForReading(kModuleList)) {
    const std::vector<std::string> entries = readList(files);
    files.remove(kModuleList);
    for (size_t i = 0; i < entries.size() && i < kDeleted; ++i) deleteEntry(files, entries[i]);
  }
  for (const char* name : {kTapePath, kMarker, kTime, kVisitRecord})
    if (files.canOpenForReading(name)) files.remove(name);
  return true;
}

}  // namespace kvclean
