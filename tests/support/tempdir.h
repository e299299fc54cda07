#pragma once
#include <string>

namespace kvtest {

// A fresh directory under $TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
// Whether a write lock on the file at `path` could be had right now (by
// another open file description: a lock held in this process counts too).
bool lockFree(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace kvtest
