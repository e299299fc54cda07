// The door's in-use marker and the lock that says its visit is alive.
//
// The marker file (NODEIN.NOW) stays the protocol between nodes, people and
// the module programs: while it exists, a second caller is turned away, and
// a module deletes it before it starts the door again. What the file alone
// cannot say is whether its visit still runs, nor can it guard a visit
// whose module deleted it. So the visit's lock lives on a file of its own
// in the door directory, KVLOCK, which no module deletes: an fcntl write
// lock (the open file description's own where the kernel has one), held
// from the moment the door lets the caller in until the visit's last
// process ends, kill -9 included; fcntl locks also reach other machines on
// NFS through the lock manager, where flock may not.
//
// KVLOCK also records who holds it: the process (pid and start time, both
// kept across exec, so a reused pid is told apart), the machine and boot,
// and the marker that visit made (device, inode and modification time). A
// door takes the lock only when it is free and the process recorded is
// gone (a module that closed its descriptors has let the lock go, but its
// process, the visit's, still runs); a restarted door whose process is the
// one recorded takes it again as its own. A marker is taken over only when
// it is the one the dead visit made: a marker made by hand keeps callers
// out until kvclean removes it.
//
// The lock's descriptor is closed on exec except across a hand-over: then it
// stays open in the module program, which is the same process, and the
// environment names it (KVARN_LOCK_FD, pc/visitlock.h: the contract for a
// module). A new marker is made under a temporary name, filled and recorded,
// then given its name, so it is never seen half made.
//
// The marker, its temporary name and KVLOCK are the door's user's only
// (0600), or also its group's (0660) in a door directory with the set-group
// bit, where the nodes share a group: any other user could hold a read lock
// on a file it can open, and lock every caller out.
#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pc/settings.h"
#include "pc/visitlock.h"

namespace pc {

class VisitMarker {
 public:
  enum class Taken {
    Created,        // there was none
    TakenOver,      // one was left by a visit that no longer runs
    OwnBack,        // this visit's own, coming back from a module
    Held,           // another visit runs: this door holds nothing
    Closed,         // a marker no visit made (made by hand): this door holds nothing
    AfterHandOver,  // none, and the lock names a visit that ended in a hand-over
                    // (its module deleted the marker and died): its work files are its
  };

  // Takes the visit's lock (KVLOCK beside `path`) and the marker at `path`
  // (a Linux path) with `content`, or finds the door in use or closed.
  // `settings` give the descriptor a hand-over passed on; `reclaimed` is
  // what reclaim() gave, when it did. A marker or lock that can be neither
  // made nor locked (an unwritable directory, a file of another user, a
  // FIFO in its place) is a DosError naming what is wrong.
  static std::pair<Taken, std::unique_ptr<VisitMarker>> take(
      const std::string& path, std::string_view content, const Settings& settings,
      std::unique_ptr<VisitMarker> reclaimed = nullptr);
  // A door coming back from a module, before it says a word to the caller:
  // the lock again, when this process is the visit the lock names or holds
  // the descriptor that was passed on. nullptr when it is not (a fresh
  // start), and on any failure: take() then decides.
  static std::unique_ptr<VisitMarker> reclaim(const std::string& path, const Settings& settings);
  ~VisitMarker();
  VisitMarker(const VisitMarker&) = delete;
  VisitMarker& operator=(const VisitMarker&) = delete;

  // Before a hand-over: the lock's descriptor stays open across exec; the
  // setting that names it to the restarted door.
  std::pair<std::string, std::string> passOn();
  // After a hand-over that failed: closed on exec again.
  void keepToSelf();
  // Adds the visit's drop file (a Linux path) to what KVLOCK records, so
  // that a door turned away can tell a drop file of this visit from its
  // own. Again after every take: a new marker writes the record anew.
  void recordDropFile(const std::string& path);

  static constexpr const char* kFdSetting = kvmodule::kLockFdSetting;
  static constexpr const char* kLockName = kvmodule::kLockName;

 private:
  explicit VisitMarker(int fd) : fd_(fd) {}
  int fd_;
};

// True when a running visit holds the lock of the door directory the
// marker at `path` is in (false when there is no such marker).
bool markerHeld(const std::string& path);
// True when a running visit holds the lock at `lockPath` (KVLOCK), or the
// process it records still runs.
bool visitRunning(const std::string& lockPath);
// True when a running visit holds the lock at `lockPath` and recorded the
// file at `dropPath` as its drop file (the same file, by device and inode).
bool dropFileOfRunningVisit(const std::string& lockPath, const std::string& dropPath);

// The process of the visit that runs in the door directory of `lockPath`
// (KVLOCK) and its user, as the lock records them; nullopt when none runs
// on this machine.
struct VisitHolder {
  pid_t pid = 0;
  uid_t uid = 0;
};
std::optional<VisitHolder> visitHolder(const std::string& lockPath);

// Held by the cleaner while it cleans, so that no door takes the visit
// meanwhile; nullptr when a visit runs. A directory without KVLOCK (no
// visit ever ran there) or whose KVLOCK this user cannot lock gives an
// empty guard when no visit holds it.
class CleanerGuard {
 public:
  static std::unique_ptr<CleanerGuard> take(const std::string& lockPath);
  // The directory is clean: the lock forgets the visit it named, so a door
  // that finds no marker takes the next caller for a new visit of its own
  // (a TIME made later is a TIME, as the old rules have it).
  void cleaned();
  ~CleanerGuard();
  CleanerGuard(const CleanerGuard&) = delete;
  CleanerGuard& operator=(const CleanerGuard&) = delete;

 private:
  explicit CleanerGuard(int fd) : fd_(fd) {}
  int fd_;
};

// What a file that is not a plain one is ("a FIFO", "a directory", ...),
// for the message that names it.
std::string fileKind(mode_t mode);

}  // namespace pc
