// Volumes for the retrieval service's tests, made by real tools: bsdtar for
// tar, zip and cpio, Python's tarfile and zipfile for members no tool
// writes on purpose (traversal, devices, lying sizes), and tape images of
// consecutive archives in the SIMH format (src/tape/tapedrive.h).
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace kvtest {

// Runs a shell command; its exit status.
inline int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a Python script (python3), in `cwd`; fails the test when it fails.
inline void python(const std::string& script, const std::string& cwd) {
  const std::string file = cwd + "/.make-volume.py";
  writeFile(file, script);
  ASSERT_EQ(sh("cd " + quoted(cwd) + " && python3 .make-volume.py"), 0) << script;
  std::filesystem::remove(file);
}

// Files named by their paths (directories made as needed) under dir.
inline void writeTree(const std::string& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + path).parent_path());
    writeFile(dir + "/" + path, bytes);
  }
}

// bsdtar -c of everything in `from` into `out`; `options` picks the format
// and compression ("-z", "--format zip", "--format cpio -J" ...).
inline void bsdtarCreate(const std::string& out, const std::string& from,
                         const std::string& options = "") {
  ASSERT_EQ(sh("bsdtar " + options + " -cf " + quoted(out) + " -C " + quoted(from) + " ."), 0);
}

// A tape image holding each archive as one tape file, in blocks of
// `block` bytes (the last one short), each tape file ended by a filemark.
inline void writeTapeImage(const std::string& out, const std::vector<std::string>& archives,
                           size_t block = 10240) {
  std::string img;
  auto len = [&](uint32_t n) {
    for (int i = 0; i < 4; ++i) img += static_cast<char>((n >> (8 * i)) & 0xff);
  };
  for (const auto& a : archives) {
    const std::string data = readFile(a);
    for (size_t off = 0; off < data.size(); off += block) {
      const size_t n = std::min(block, data.size() - off);
      len(static_cast<uint32_t>(n));
      img.append(data, off, n);
      len(static_cast<uint32_t>(n));
    }
    len(0);
  }
  len(0xFFFFFFFFu);
  writeFile(out, img);
}

// Some bytes that do not compress to nothing, `n` long.
inline std::string someBytes(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

}  // namespace kvtest
