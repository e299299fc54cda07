// The door's in-use marker and the lock that says its visit is alive.
//
// The marker file (NODEIN.NOW) stays the protocol between nodes and the
// module programs: while it exists, a second caller is turned away, and a
// module deletes it before it starts the door again. What the file alone
// cannot say is whether its visit still runs: a board that kills the door's
// script on a hang-up leaves it behind for good. So the door holds a write
// lock on the marker (fcntl, the open file description's own lock where the
// kernel has one) for as long as the visit lives. The lock dies with the
// last process that has the descriptor open, whatever ends it (kill -9
// included); fcntl locks also reach other machines on NFS through the lock
// manager, where flock may not.
//
// The descriptor is closed on exec except across a hand-over: then it stays
// open in the module program, which is the same process, and the environment
// names it (KVARN_MARKER_FD: the descriptor, the device and the inode) so the
// restarted door can let go of it, once it has made sure it is that file. A module
// that deletes the marker leaves the lock on a file nobody can name; one that
// leaves the marker in place hands the restarted door its own marker back.
//
// A new marker is made under a temporary name, locked and filled, then given
// its name with link(): no other door ever sees it unlocked. A marker found
// present but not locked is taken over, after making sure that the name
// still names the file that was locked.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pc/env.h"

namespace pc {

class VisitMarker {
 public:
  enum class Taken {
    Created,    // there was none
    TakenOver,  // one was left by a visit that no longer runs
    OwnBack,    // this visit's own, handed back across a hand-over
    Held,       // another visit holds it: this door holds nothing
  };

  // Takes the marker at `path` (a Linux path) with `content`, or finds it
  // held. `env` is read for the descriptor a hand-over passed on. A marker
  // that can be neither made nor locked (an unwritable directory, a file of
  // another user) is a DosError.
  static std::pair<Taken, std::unique_ptr<VisitMarker>> take(const std::string& path,
                                                             std::string_view content,
                                                             const Env& env);
  ~VisitMarker();
  VisitMarker(const VisitMarker&) = delete;
  VisitMarker& operator=(const VisitMarker&) = delete;

  // Before a hand-over: the descriptor stays open across exec; the setting
  // that names it to the restarted door.
  std::pair<std::string, std::string> passOn();
  // After a hand-over that failed: closed on exec again.
  void keepToSelf();

  static constexpr const char* kFdSetting = "KVARN_MARKER_FD";

 private:
  explicit VisitMarker(int fd) : fd_(fd) {}
  int fd_;
};

// True when some process holds the lock of the marker at `path` (a test and
// a sysop's look; false when there is no such file).
bool markerHeld(const std::string& path);

}  // namespace pc
