// DOS file services on Linux.
//
// Paths come in DOS form ("C:\PCB\MAIN\USERS", "MAINMENU.ANS") or Linux form.
// resolve() maps them: "\" becomes "/", a drive letter X: becomes the
// directory named by KVARN_DRIVE_X (an unmapped drive is error 68), and each
// component is looked up without regard to case when the exact name is
// missing. Relative paths are taken from the door's current directory
// (the `root` given to the constructor). New files get the name as given.
//
// Text is read line by line; a line ends at LF, CR LF or a lone CR, and byte
// 26 ends the file. Text is written with CR LF. Every failure is thrown as
// pc::DosError with the number whose message describes it (53 file not
// found, 76 path not found, 70 permission denied, 61 disk full, 62 input
// past end, 64 bad file name, 75 path/file access error ...).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/settings.h"

namespace pc {

// An open text file being read (DOS: OPEN ... FOR INPUT).
class TextReader {
 public:
  TextReader() = default;
  // `name` (the file's path) is named when a line or item is missing.
  explicit TextReader(std::string content, std::string name = {})
      : data_(std::move(content)), name_(std::move(name)) {
    cut();
  }
  bool eof() const { return pos_ >= data_.size(); }
  // The next line without its line end. At the end of the file: error 62.
  std::string readLine();
  // The next free-format item (BASIC INPUT #): leading blanks, tabs and
  // line ends skipped, an item ends at a comma or a line end (trailing
  // blanks dropped), an item that begins with a double quote runs to the
  // next double quote. At the end of the file: error 62.
  std::string readItem();
  int64_t size() const { return static_cast<int64_t>(data_.size()); }

 private:
  void cut();  // byte 26 ends the file
  [[noreturn]] void pastEnd(bool line) const;
  std::string data_;
  std::string name_;
  size_t pos_ = 0;
};

// An open text file read a piece at a time (DOS: OPEN ... FOR INPUT), for
// files of any size: it never holds more than one piece. Byte 26 ends the
// file, and lines end as in TextReader. A read error is thrown as its
// DosError.
class TextStream {
 public:
  static constexpr size_t kPieceBytes = 64 * 1024;
  TextStream() = default;
  TextStream(int fd, std::string path);  // takes the descriptor over
  TextStream(TextStream&& other) noexcept;
  TextStream& operator=(TextStream&& other) noexcept;
  ~TextStream();
  bool eof();
  // The next bytes as they are, at most kPieceBytes; empty at the end of the
  // file. The view holds until the next call.
  std::string_view readPiece();
  // The next line without its line end. At the end of the file: error 62.
  std::string readLine();

 private:
  bool fill();  // false at the end of the file
  int fd_ = -1;
  std::string path_;
  std::string buf_;
  size_t pos_ = 0;
  bool ended_ = false;  // byte 26 or the end of the file was read
};

class Files {
 public:
  virtual ~Files() = default;

  // The Linux path a DOS or Linux path names (existing components matched
  // without regard to case). Never fails for a well-formed path; a drive
  // letter without its KVARN_DRIVE_x setting is error 68.
  virtual std::string resolve(std::string_view path) const = 0;

  virtual bool exists(std::string_view path) const = 0;  // files and directories
  virtual bool canOpenForReading(std::string_view path) const = 0;
  virtual int64_t size(std::string_view path) const = 0;  // error 53 when absent

  // Whole text file, opened for reading (53 / 76 / 70 on failure).
  virtual TextReader openText(std::string_view path) const = 0;
  // The same file read a piece at a time, whatever its size.
  virtual TextStream openStream(std::string_view path) const = 0;

  // Replaces the file atomically: a temporary file in the same directory
  // (".NAME.kv<pid>.<n>", made with the old file's mode and owner before any
  // byte goes in) is written, flushed and renamed over the old one, which so
  // keeps its mode (and its owner where the process may give it); a symbolic
  // link is followed. Temporary files of this name left by processes that no
  // longer exist (a replace killed half way) are removed first.
  // Each line gets CR LF. On failure the old file stays as it was. Where the
  // directory takes no new file but the old file is writable, the file is
  // written in place instead (not atomic, but not lost).
  virtual void replaceText(std::string_view path, const std::vector<std::string>& lines) = 0;
  // Same, with the bytes given exactly.
  virtual void replaceBytes(std::string_view path, std::string_view bytes) = 0;
  // Appends one line with CR LF: open, write, close (the file is created when absent).
  virtual void appendLine(std::string_view path, std::string_view line) = 0;
  // Creates the file with the bytes only when no file of that name exists
  // (atomically, O_EXCL). Returns false when it already existed.
  virtual bool createExclusive(std::string_view path, std::string_view bytes) = 0;

  // Fixed-length record files. Record 1 is the first. Reading a record that
  // is not wholly in the file is error 62; record 0 is error 63. Writing a
  // record changes only its bytes (the file grows when needed, never shrinks);
  // fewer bytes than the record change only its first bytes, more are error 50.
  virtual std::string readRecord(std::string_view path, int recordLength, int64_t record) const = 0;
  virtual void writeRecord(std::string_view path, int recordLength, int64_t record,
                           std::string_view bytes) = 0;

  // Deletes a file; false when it could not be deleted.
  virtual bool remove(std::string_view path) = 0;
  // Names of the plain files in a directory (Linux names, unsorted).
  virtual std::vector<std::string> list(std::string_view dir) const = 0;
};

// The real file system. `root` is the current directory of the door.
class LinuxFiles : public Files {
 public:
  explicit LinuxFiles(const Settings& settings, std::string root = ".");
  std::string resolve(std::string_view path) const override;
  bool exists(std::string_view path) const override;
  bool canOpenForReading(std::string_view path) const override;
  int64_t size(std::string_view path) const override;
  TextReader openText(std::string_view path) const override;
  TextStream openStream(std::string_view path) const override;
  void replaceText(std::string_view path, const std::vector<std::string>& lines) override;
  void replaceBytes(std::string_view path, std::string_view bytes) override;
  void appendLine(std::string_view path, std::string_view line) override;
  bool createExclusive(std::string_view path, std::string_view bytes) override;
  std::string readRecord(std::string_view path, int recordLength, int64_t record) const override;
  void writeRecord(std::string_view path, int recordLength, int64_t record,
                   std::string_view bytes) override;
  bool remove(std::string_view path) override;
  std::vector<std::string> list(std::string_view dir) const override;
  const std::string& root() const { return root_; }

 protected:
  // The replace's temporary file has every byte and its final owner and
  // mode, and has not yet replaced the board's file (tests look at it here).
  virtual void temporaryFilled(const std::string& /*tmpPath*/) const {}

 private:
  const Settings& settings_;  // the drives
  std::string root_;
};

// The real file system with failures injected for tests: every write to a
// path that contains `failWritesMatching` fails with `failNumber`.
class FaultFiles : public LinuxFiles {
 public:
  using LinuxFiles::LinuxFiles;
  std::string failWritesMatching;
  int16_t failNumber = 61;
  void replaceText(std::string_view path, const std::vector<std::string>& lines) override;
  void replaceBytes(std::string_view path, std::string_view bytes) override;
  void appendLine(std::string_view path, std::string_view line) override;
  void writeRecord(std::string_view path, int recordLength, int64_t record,
                   std::string_view bytes) override;
  // Called with the path of a replace's temporary file once it is filled.
  std::function<void(const std::string&)> onTemporaryFilled;

 protected:
  void temporaryFilled(const std::string& tmpPath) const override;

 private:
  void check(std::string_view path) const;
};

// DOS wildcard match of an 8.3 name as DEL matches it: `*` and `?` apply to
// the name and the extension separately, case does not matter.
bool dosWildcardMatch(std::string_view pattern, std::string_view name);
bool hasWildcard(std::string_view name);

}  // namespace pc
