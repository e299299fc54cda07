// What the drop-file readers keep for the writers: the values a format reads
// only to write them back unchanged, and the record buffers of the record
// formats. Each format's own file says which of these it uses and how.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "getsys/callinfo.h"
#include "getsys/doorsys.h"
#include "getsys/dorinfo.h"
#include "getsys/sfdoors.h"

namespace kv {

struct DropKept {
  // The text lines as the reader read them (trimmed where the format trims).
  std::vector<std::string> lines;
  // PCBOARD.SYS record 1 and USERS.SYS record 1 as read, and where they are.
  std::string pcbRecord;
  std::string usersSysRecord;
  std::string pcbSysPath;

  // The text formats that are written back.
  DoorSysKept doorSys;  // DOOR.SYS, also the companion of a USERINFO.DAT
  CallInfoKept callInfo;
  DorInfoKept dorInfo;
  SfDoorsKept sfDoors;
};

}  // namespace kv
