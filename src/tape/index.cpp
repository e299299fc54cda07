// The index run: every member of a volume read into the catalogue at once.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "tape/describe.h"
#include "tape/reader.h"

namespace tape {
namespace {

constexpr size_t kListingMax = 4u << 20;  // a FILES.BBS or DESCRIPT.ION read whole
constexpr size_t kNestedMax = 64u << 20;  // an archive member opened for its FILE_ID.DIZ
constexpr size_t kDizMax = 16u << 10;

std::string dirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the current entry's data, at most max bytes (the rest is skipped).
bool readData(archive* a, size_t max, std::string& out) {
  char buf[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    // Never wraps below zero. An entry cut at max still counts as read, so true does not mean the
    // data is complete.
    const size_t room = max - std::min(max, out.size());
    out.append(buf, std::min(room, static_cast<size_t>(n)));
    if (out.size() >= max) return true;
  }
}

// The FILE_ID.DIZ of an archive held in memory: the one nearest the top.
std::string dizOf(const std::string& data) {
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  std::string best;
  size_t bestDepth = SIZE_MAX;
  if (archive_read_open_memory(a, data.data(), data.size()) == ARCHIVE_OK) {
    archive_entry* e = nullptr;
    // Any header result but ARCHIVE_OK, a warning included, ends the search with the best text
    // found so far.
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      const char* p = archive_entry_pathname(e);
      if (!p || archive_entry_filetype(e) != AE_IFREG) continue;
      const std::string path = p;
      if (!isDizName(baseOf(path))) continue;
      // Depth is the number of slashes: "FILE_ID.DIZ" has 0 and beats "docs/FILE_ID.DIZ" with 1;
      // at equal depth the first one stays.
      const size_t depth = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
      if (depth >= bestDepth) continue;
      std::string text;
      if (!readData(a, kDizMax, text)) break;
      best = text;
      bestDepth = depth;
    }
  }
  archive_read_free(a);
  return cleanDescription(best);
}

}  // namespace

// Reads the volume from start to end, gathers its members in memory and hands them to the
// catalogue in one call at the end. An Error thrown on the way therefore leaves before
// replaceVolume is reached.
IndexResult indexVolume(Catalogue& cat, const VolumeRef& given, std::string label,
                        const Progress& progress) {
  // The catalogue is read from other directories (every node's door).
  VolumeRef ref = given;
  std::error_code ec;
  ref.path = std::filesystem::absolute(given.path, ec).lexically_normal().string();
  if (ec) ref.path = given.path;
  if (label.empty()) {
    label = baseOf(ref.path);
    if (label.empty()) throw Error(ref.path + ": give the volume a label (--label)");
  }
  // Another volume of that label that is still there is not this one moved.
  if (auto old = cat.volumeNamed(label, ref.tapeFile);
      old && old->ref.path != ref.path && online(old->ref))
    throw Error(volumeArg(ref) + ": the label " + label + " is the volume " + volumeArg(old->ref) +
                " already; name this one with --label");

  VolumeReader r(ref);
  r.open();
  archive* a = r.get();
  IndexResult res;
  std::vector<Member> members;
  std::set<std::string> seen;
  // Index 0 holds FILES.BBS and 1 DESCRIPT.ION, which sets their rank when descriptions are filled
  // in below.
  std::map<std::string, std::map<std::string, std::string>> listings[2];  // dir -> name -> text
  archive_entry* e = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_WARN) res.notes.push_back(volumeArg(ref) + ": " + r.error());
    // libarchive's codes fall with severity: a warning (-20) is noted and its entry used, while
    // failed (-25) and fatal (-30) end the run.
    if (rc < ARCHIVE_WARN)
      throw Error(volumeArg(ref) + ": the volume does not read to its end after " +
                  std::to_string(members.size()) + " members: " + r.error());
    if (progress) progress(r.position(), r.size());
    const std::string path = entryPath(e);
    if (archive_entry_filetype(e) == AE_IFDIR) continue;
    // A hard link entry can carry a plain file's type, so the link is tested on its own.
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e)) {
      res.notes.push_back("skipped " + path + ": " + entryKind(e));
      continue;
    }
    if (std::string why = unsafePathReason(path); !why.empty()) {
      res.notes.push_back("skipped " + path + ": " + why);
      continue;
    }
    if (!seen.insert(path).second) {
      // A restore takes the first of them, so the catalogue lists that one.
      res.notes.push_back("skipped " + path + ": a second member of that path");
      continue;
    }
    Member m;
    m.path = path;
    m.name = baseOf(path);
    if (std::string why = unsafeNameReason(m.name); !why.empty()) {
      res.notes.push_back("skipped " + path + ": " + why);
      continue;
    }
    // An unknown size is kept as 0, which also keeps the member from being opened as an archive
    // below.
    m.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    m.mtime = archive_entry_mtime(e);
    const Listing kind = listingKind(m.name);
    if (kind != Listing::None) {
      std::string text;
      if (readData(a, kListingMax, text))
        listings[kind == Listing::FilesBbs ? 0 : 1][dirOf(path)] = parseListing(kind, text);
    } else if (mayHoldDiz(m.name) && m.size > 0 && static_cast<size_t>(m.size) <= kNestedMax) {
      // The size test above means the archive fits whole; a larger one is not opened, and its
      // description can still come from a listing.
      std::string data;
      if (readData(a, kNestedMax, data)) m.description = dizOf(data);
    }
    members.push_back(std::move(m));
  }
  if (progress) progress(r.position(), r.size());
  // The listings fill in what no FILE_ID.DIZ described; FILES.BBS first.
  for (auto& m : members) {
    // This is a second pass because a listing may stand after the files it describes. It counts
    // only for files in its own directory, and an empty text lets the next listing try.
    if (!m.description.empty()) continue;
    for (auto& byDir : listings) {
      auto d = byDir.find(dirOf(m.path));
      if (d == byDir.end()) continue;
      auto it = d->second.find(foldName(m.name));
      if (it != d->second.end() && !it->second.empty()) {
        m.description = it->second;
        break;
      }
    }
  }
  res.volume.label = label;
  res.volume.ref = ref;
  // On a tape this is known only once open() has read the first blocks.
  res.volume.fingerprint = r.fingerprint();
  res.volume.members = static_cast<int64_t>(members.size());
  // The sum and the count above must come before the list is moved into replaceVolume.
  for (const auto& m : members) res.volume.bytes += m.size;
  res.volume.indexedAt = static_cast<int64_t>(std::time(nullptr));
  res.volume.id = cat.replaceVolume(res.volume, std::move(members));
  return res;
}

}  // namespace tape
