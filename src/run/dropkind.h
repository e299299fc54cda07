// The drop-file kinds. DropFileType holds the kind's number (the status line
// and the board's documentation speak of kind 3, kind 8 ...); code names the
// kind by this enum. What each kind reads and writes is the one table in
// dropfiles/dropkinds.cpp.
#pragma once
#include <cstdint>

namespace kv {

enum class DropKind : int16_t {
  None = 0,  // no reader has run
  PcbSys = 1,
  UsersSys = 2,
  DoorSys = 3,
  CallInfo = 4,
  Chain = 5,
  DorInfo = 6,
  SfDoors = 7,
  UserInfo = 8,
  GtUser = 9,
  Door32Sys = 10,
};

constexpr int16_t number(DropKind k) { return static_cast<int16_t>(k); }
constexpr bool isKind(int16_t dropFileType, DropKind k) { return dropFileType == number(k); }

// PCBoard's two kinds: the node record PCBOARD.SYS carries the sysop's
// character, which the status line shows and the sysop keys set.
constexpr bool isPcboardKind(int16_t dropFileType) {
  return isKind(dropFileType, DropKind::PcbSys) || isKind(dropFileType, DropKind::UsersSys);
}

}  // namespace kv
