// A program the door runs beside itself and talks to as a line: its stdin
// and stdout are one end of a socket pair, the door holds the other (the
// file-transfer programs of the download module: sz, sb, sx).
//
// - The child starts in a session of its own, with the signal dispositions
//   a program normally starts with, stderr on /dev/null (or a file), and no
//   other descriptor of the door: the visit's lock, the caller's line and
//   the sysop's console stay the door's.
// - The door's end is non-blocking. send() queues what the child is to
//   read; pump() writes what it takes and reads what it wrote, without
//   blocking; the wait wakes for either (POLLOUT while output is queued).
// - finished() once the child has exited and its output is read to the end.
// - stop() ends it (SIGTERM, then SIGKILL after a grace) and reaps it; the
//   destructor does the same for a child still running.
#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/wait.h"

namespace pc {

class ChildLine : public Waitable {
 public:
  // Starts `program` (searched on PATH when it has no '/') with `argv`
  // (argv[0] included) in the current directory. A program that cannot be
  // started is a DosError (53 file not found, 70 permission denied ...).
  static std::unique_ptr<ChildLine> start(const std::string& program,
                                          const std::vector<std::string>& argv,
                                          const std::string& stderrPath = "/dev/null");
  ~ChildLine() override;
  ChildLine(const ChildLine&) = delete;
  ChildLine& operator=(const ChildLine&) = delete;

  void send(std::string_view bytes) { out_.append(bytes); }
  size_t queued() const { return out_.size(); }
  // What the child wrote since the last call.
  std::string take();
  // The child's exit status (128 + n after signal n), once it has exited
  // and everything it wrote has been read; nullopt before.
  std::optional<int> finished();
  // Ends the child now; returns its status as finished() would.
  int stop();

  int waitFd() const override { return fd_; }
  bool waitWritable() const override { return fd_ >= 0 && !out_.empty(); }
  void pump() override;

 private:
  ChildLine(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  void reap(bool block);

  pid_t pid_;
  int fd_;
  std::string out_;  // to the child
  std::string in_;   // from the child, not taken yet
  bool eof_ = false;
  std::optional<int> status_;
};

}  // namespace pc
