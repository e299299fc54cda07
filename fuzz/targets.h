// Every fuzz target by name: the fuzzers are built from it one by one, the
// replay test runs each seed corpus (fuzz/corpus/<name>) through it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "caller_fuzz.h"
#include "colour_fuzz.h"
#include "config_fuzz.h"
#include "console_fuzz.h"
#include "dropfile_fuzz.h"
#include "tape_fuzz.h"
#include "telnet_fuzz.h"
#include "textitem_fuzz.h"

namespace kvfuzz {

struct Target {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};

inline const std::vector<Target>& targets() {
  static const std::vector<Target> all{
      {"console", console}, {"textitem", textitem}, {"colour", colour},   {"config", config},
      {"pcbsys", pcbsys},   {"userssys", userssys}, {"doorsys", doorsys}, {"callinfo", callinfo},
      {"chain", chain},     {"dorinfo", dorinfo},   {"sfdoors", sfdoors}, {"userinfo", userinfo},
      {"gtuser", gtuser},   {"caller", caller},     {"telnet", telnet},   {"door32", door32},
      {"volume", volume},   {"listing", listing}};
  return all;
}

}  // namespace kvfuzz
