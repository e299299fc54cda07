// A second local user for the tests that attack the door as another user
// would: made with useradd under a name of this test process's own (its
// pid), removed with userdel at the end. Only root can make one; a test
// skips with the reason why() gives when there is none.
#pragma once
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "support/e2e.h"

namespace kvtest {

class TempUser {
 public:
  TempUser();
  ~TempUser();
  TempUser(const TempUser&) = delete;
  TempUser& operator=(const TempUser&) = delete;

  bool made() const { return uid_.has_value(); }
  // Why there is no user (the skip reason), when there is none.
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return *uid_; }
  gid_t gid() const { return gid_; }

  // Runs `body` in a child process as this user (no supplementary groups)
  // and gives its exit code, or -1 when it did not exit normally.
  int run(const std::function<int()>& body) const;
  // Starts `body` in a child process as this user and returns at once; the
  // child's pid (the caller ends it).
  pid_t spawn(const std::function<int()>& body) const;
  ChildSetup setup() const { return {uid(), gid(), std::nullopt, std::nullopt}; }

 private:
  std::string name_, why_;
  std::optional<uid_t> uid_;
  gid_t gid_ = 0;
};

}  // namespace kvtest
