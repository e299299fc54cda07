// What the three screens share: the heading, the work files, the log.
#pragma once
#include <string>
#include <vector>

#include "run/door.h"

namespace kv {

// A cleared screen with the program's heading in a box (rows 1-3); the
// cursor on row 5.
void moduleHeading(Door& door, const std::string& title);

// The names in FILES, in order ("" for none); at most the eight kvclean
// deletes.
inline constexpr size_t kMaxFiles = 8;
std::vector<std::string> readFilesList(Door& door);
// Writes FILES (the names, one a line) and TAPEPATH (the volume in use).
void writeFilesList(Door& door, const std::vector<std::string>& names);
void writeTapePath(Door& door, const std::string& volume);

// A LINTEL.ERR line for the sysop ("Kelvarn: node N: ...").
void moduleNote(Door& door, const std::string& what);

// Asks one key with the prompt at the cursor; the key upper-cased ("" on
// Enter alone).
std::string askKey(Door& door, const std::string& prompt);

}  // namespace kv
