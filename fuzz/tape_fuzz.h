// The retrieval service's readers: a volume of any bytes, and the
// description listings boards keep beside their files.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "check.h"
#include "tape/describe.h"
#include "tape/tape.h"

namespace kvfuzz {

namespace tapefuzz {

// What the catalogue may hold as a description: UTF-8 without control
// characters, at most ten lines of 80 characters.
inline bool cleanText(std::string_view s) {
  size_t lines = 1, cols = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      ++lines;
      cols = 0;
      continue;
    }
    if (c < 0x20 || c == 0x7f) return false;
    if ((c & 0xC0) != 0x80) ++cols;
    if (cols > tape::kMaxColumns) return false;
  }
  return lines <= tape::kMaxLines;
}

// A directory of this process's own, removed when it exits (its name in a
// buffer without a destructor, for the exit handler).
inline const char* scratch() {
  static char dir[4096] = "";
  if (!dir[0]) {
    const char* tmp = std::getenv("TMPDIR");
    std::snprintf(dir, sizeof dir, "%s/kvfuzz-tape-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!::mkdtemp(dir)) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
  }
  return dir;
}

}  // namespace tapefuzz

inline int listing(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  KV_CHECK(tapefuzz::cleanText(tape::cleanDescription(text)));
  for (auto kind : {tape::Listing::FilesBbs, tape::Listing::DescriptIon})
    for (const auto& [name, d] : tape::parseListing(kind, text)) {
      KV_CHECK(name == tape::foldName(name));
      KV_CHECK(tapefuzz::cleanText(d));
    }
  return 0;
}

// Any bytes as a volume: the index run lists members or says why it
// cannot, and each member listed restores into an empty directory as one
// plain file with a safe name, or nothing.
inline int volume(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const std::string vol = std::string(tapefuzz::scratch()) + "/volume";
  const std::string out = std::string(tapefuzz::scratch()) + "/out";
  {
    std::ofstream f(vol, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directory(out);
  tape::Catalogue cat = tape::Catalogue::open(":memory:", true);
  tape::IndexResult indexed;
  try {
    indexed = tape::indexVolume(cat, {vol}, "FUZZ");
  } catch (const tape::Error&) {
    return 0;
  }
  tape::RestoreLimits limits;
  limits.maxBytes = 16u << 20;
  limits.bombFloor = 1u << 20;
  for (int64_t off = 0;; off += 50) {
    const tape::Page page = cat.browse(indexed.volume.id, off, 50);
    for (const auto& m : page.members) {
      KV_CHECK(tape::unsafeNameReason(m.name).empty());
      KV_CHECK(tapefuzz::cleanText(m.description));
      const auto r = tape::restoreMember(tape::requestFor(indexed.volume, m, out), limits);
      size_t files = 0;
      for (const auto& e : fs::directory_iterator(out)) {
        KV_CHECK(e.is_regular_file() && !e.is_symlink());
        KV_CHECK(r.ok() && e.path().filename() == m.name);
        KV_CHECK(fs::file_size(e.path()) == r.bytes);
        ++files;
      }
      KV_CHECK(files == (r.ok() ? 1u : 0u));
      KV_CHECK(r.ok() || !r.reason.empty());
      fs::remove_all(out, ec);
      fs::create_directory(out);
    }
    if (!page.more) break;
  }
  return 0;
}

}  // namespace kvfuzz
