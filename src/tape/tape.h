// The retrieval service's archive: volumes, the catalogue, restoring
// members, the restore queue. The kvtape program's sysop commands and the
// caller's screens (list, restore, download) are both built on this header.
//
// Contract
// - A volume is an archive libarchive reads (tar of any compression, cpio,
//   zip, ISO 9660, 7-Zip) in a file, or one tape file of a tape: a tape
//   device (/dev/nst0) or a tape image file (tape/tapedrive.h). A volume is
//   known by its label and its tape file number (-1 for a file volume).
// - The catalogue is one SQLite database (WAL). Any number of processes
//   open it at once; each call reads one consistent state: an index run
//   replaces a volume's members in one transaction, so a reader sees the
//   volume as it was or as it is, never half. Writes (index, queue) wait
//   for each other up to kBusyMs.
// - Every text the catalogue gives (paths, names, descriptions, caller
//   names) is UTF-8; descriptions read from CP437 files are converted. The
//   door's screens convert back with pc/cp437.h.
// - Failures the sysop or caller should read are tape::Error (what() is
//   one line, no trailing newline). restoreMember never throws for what an
//   archive holds: a refusal or a damaged archive is a RestoreResult.
// - Nothing here writes outside the directory a restore is given, nor
//   anything but a plain file under a safe name (unsafeNameReason), and
//   that only once it is whole.
// - Ids (Member::id, Volume::id, Request::id) are stable while the row
//   exists; an index run of a volume gives its members new ids, so a
//   caller who keeps an id looks it up again (member() returns nullopt).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc/settings.h"

struct sqlite3;

namespace tape {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a write waits for another writer: an index run's write of a
// volume of a million members takes about half a minute.
inline constexpr int kBusyMs = 60000;

// Where a volume is read from: a file, or tape file `tapeFile` (0 = the
// first) of the tape device or tape image at `path`.
struct VolumeRef {
  std::string path;
  int tapeFile = -1;  // -1: a file volume
  bool isTape() const { return tapeFile >= 0; }
};

// "PATH" is a file volume; "PATH@N" is tape file N of the tape at PATH; a
// character device without "@N" is its tape file 0.
VolumeRef parseVolumeArg(std::string_view arg);
// The same form back: "PATH" or "PATH@N".
std::string volumeArg(const VolumeRef& ref);

struct Volume {
  int64_t id = 0;
  std::string label;
  VolumeRef ref;
  std::string fingerprint;  // of the volume's first bytes, to know a tape again
  int64_t members = 0;
  int64_t bytes = 0;      // the members' sizes added up
  int64_t indexedAt = 0;  // Unix time of the last index run
};

struct Member {
  int64_t id = 0;
  int64_t volumeId = 0;
  std::string volumeLabel;
  int tapeFile = -1;
  std::string path;  // in the volume
  std::string name;  // the last component of path: the name it is restored as
  int64_t size = 0;
  int64_t mtime = 0;        // Unix time
  std::string description;  // lines joined by '\n', empty when none
};

// A page of results: a search's in catalogue order (the volumes as they
// were last indexed, each by path), a browse's by path.
struct Page {
  std::vector<Member> members;
  bool more = false;  // rows after this page
};

// A restore request waiting for an offline volume, or done.
struct Request {
  enum class State { Waiting, Ready, Failed, Collected };
  int64_t id = 0;
  std::string caller;  // as the drop file names the caller; matched without case
  std::string volumeLabel;
  int tapeFile = -1;
  std::string path;
  std::string name;
  int64_t size = 0;
  int64_t requestedAt = 0;
  State state = State::Waiting;
  std::string reason;  // why it failed
  int64_t doneAt = 0;
};
const char* stateName(Request::State s);  // "waiting", "ready", "failed", "collected"

// Where the catalogue is: KVTAPE_CATALOGUE, else KVTAPE.DB in doorDir.
std::string cataloguePath(const pc::Settings& settings, const std::string& doorDir = ".");

class Catalogue {
 public:
  // Opens (and with create, makes) the database; Error when it cannot.
  static Catalogue open(const std::string& path, bool create = false);
  Catalogue(Catalogue&&) noexcept;
  Catalogue& operator=(Catalogue&&) noexcept;
  ~Catalogue();

  // Members whose name or description hold every word (as word prefixes,
  // without case; words are runs of letters and digits, anything else
  // separates them). No words: every member. offset/limit page it.
  Page search(std::string_view words, int64_t offset, int limit) const;
  // The members of one volume, by path.
  Page browse(int64_t volumeId, int64_t offset, int limit) const;
  std::optional<Member> member(int64_t id) const;
  std::optional<Member> memberAt(const std::string& volumeLabel, int tapeFile,
                                 const std::string& path) const;

  std::vector<Volume> volumes() const;
  std::optional<Volume> volume(int64_t id) const;
  std::optional<Volume> volumeNamed(const std::string& label, int tapeFile) const;

  // The queue. add() records a request for a member whose volume is offline.
  int64_t addRequest(const std::string& caller, const Member& m);
  // Every request (caller empty) or one caller's, oldest first; with
  // state set, only those in that state.
  std::vector<Request> requests(const std::string& caller = {},
                                std::optional<Request::State> state = {}) const;
  std::optional<Request> request(int64_t id) const;
  void markReady(int64_t requestId);
  void markFailed(int64_t requestId, const std::string& reason);
  void markCollected(int64_t requestId);

  // For the index run and the benchmark: replaces (or adds) the volume
  // `v.label`/`v.ref.tapeFile` and all its members in one transaction.
  // Returns the volume's id. Member ids and volume ids of m are ignored.
  int64_t replaceVolume(const Volume& v, std::vector<Member> members);

  sqlite3* handle() const { return db_; }

 private:
  explicit Catalogue(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// True when the volume's file can be read, or its tape device has a tape in
// it (which tape is checked when a restore reads it, by the fingerprint).
bool online(const VolumeRef& ref);

// Progress of a long read: bytes done, and the whole when known (else 0).
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// Index run of one volume: reads its members (regular files only), with
// descriptions from FILE_ID.DIZ inside archive members, else FILES.BBS or
// DESCRIPT.ION lists of the volume. `label` empty takes the file's (or
// device's) name. What was skipped and why goes to `notes`. Throws Error
// when the volume cannot be read to its end: then the catalogue keeps the
// volume as it was.
struct IndexResult {
  Volume volume;
  std::vector<std::string> notes;
};
IndexResult indexVolume(Catalogue& cat, const VolumeRef& ref, std::string label,
                        const Progress& progress = {});

// The limits of one restore. maxBytes 0: only the free space limits it.
struct RestoreLimits {
  uint64_t maxBytes = 0;            // the sysop's limit (KVTAPE_MAX_MB)
  uint64_t reserveBytes = 1 << 20;  // left free on the disk in any case
  uint64_t bombRatio = 200;         // written / read from the volume, past bombFloor
  uint64_t bombFloor = 64u << 20;
};
// KVTAPE_MAX_MB and KVTAPE_MAX_RATIO over the defaults; Error on a bad value.
RestoreLimits limitsFrom(const pc::Settings& settings);

struct RestoreResult {
  enum class Status {
    Restored,     // `name` is in the directory, `bytes` long
    Refused,      // nothing written: `reason` says why (a name, a size, a link ...)
    Exists,       // a file of that name (any case) is there already; nothing written
    Offline,      // the volume cannot be read now
    WrongVolume,  // the tape (or file) there is not the one indexed
    NotFound,     // the volume has no such member
    Damaged,      // the archive did not read; nothing left behind
    Stopped,      // the data ran past a limit (a bomb); nothing left behind
  };
  Status status = Status::Damaged;
  std::string name;
  uint64_t bytes = 0;
  std::string reason;  // one line, for the caller and the sysop
  bool ok() const { return status == Status::Restored; }
};

// Restores the member at `memberPath` of the volume into `dir`, as its last
// path component. `expectSize` (from the catalogue, -1 unknown) and the
// volume's fingerprint (empty: not checked) must still hold. Writes a
// hidden temporary file in dir and renames it into place only when it is
// whole; a member that is not a plain file, a path with "..", an absolute
// path, an unsafe name, a size over the limits, or data past its size is
// refused or stopped with the reason.
struct RestoreRequest {
  VolumeRef ref;
  std::string fingerprint;
  std::string memberPath;
  int64_t expectSize = -1;
  std::string dir = ".";
  std::string asName;  // empty: the member's own name
};
RestoreResult restoreMember(const RestoreRequest& req, const RestoreLimits& limits,
                            const Progress& progress = {});
// Several members of one volume (every request's ref and fingerprint the
// first one's) in one pass over it: a tape is read once. Results in the
// order of the requests; a member asked for twice is copied.
std::vector<RestoreResult> restoreMembers(const std::vector<RestoreRequest>& reqs,
                                          const RestoreLimits& limits,
                                          const Progress& progress = {});
// The request for a catalogue member of volume v, into dir: its size and
// the volume's fingerprint as the index run saw them.
RestoreRequest requestFor(const Volume& v, const Member& m, const std::string& dir);

// Why a name may not be restored into the door directory (empty when it
// may): kvclean must be able to delete it by its FILES entry, it must not
// be one of the door's own files, nor a hidden file.
std::string unsafeNameReason(std::string_view name);

// The queue's files: a request made ready by `kvtape process` waits as
// READYDIR/<id> in the door directory until the caller collects it.
inline constexpr const char* kReadyDir = "KVREADY";
std::string readyFile(const std::string& doorDir, int64_t requestId);
// Moves a ready request's file into doorDir under its name and marks it
// collected. Restored/Exists/NotFound as restoreMember would say.
RestoreResult collectReady(Catalogue& cat, const Request& r, const std::string& doorDir);

}  // namespace tape
