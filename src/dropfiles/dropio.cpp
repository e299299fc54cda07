/*
 * Finds the drop file from the command line and the configuration, reads its lines and reports one
 * that is too short. Paths are worked on in upper case with the board's own spelling carried
 * alongside: prepareDropPath fills in both, spelledLike lends the spelling to a path the door has
 * changed, and dropFile resolves the result and remembers it.
 */
#include "dropfiles/dropio.h"

#include "run/dosutil.h"
#include "run/errors.h"
#include "run/numbers.h"

namespace kv::drop {

bool shorterThan(Door& door, const std::string& path, int64_t bytes) {
  return door.pc.files.size(path) < bytes;
}

// Makes exactly count reads with no test for the end of the file; readUpTo stops there and may
// return fewer.
std::vector<std::string> readLines(pc::TextReader& in, size_t count) {
  std::vector<std::string> lines;
  lines.reserve(count);
  for (size_t i = 0; i < count; ++i) lines.push_back(in.readLine());
  return lines;
}

std::vector<std::string> readUpTo(pc::TextReader& in, size_t count) {
  std::vector<std::string> lines;
  while (lines.size() < count && !in.eof()) lines.push_back(in.readLine());
  return lines;
}

std::string configurationPath(std::string_view commandLine) {
  // Leading blanks go first, or the search below would stop at one of them and leave an empty
  // path.
  std::string path = upper(ltrim(commandLine));
  const size_t blank = path.find(' ');
  if (blank != std::string::npos) path = path.substr(0, blank + 1);
  return trim(path);
}

PreparedDropPath prepareDropPath(std::string_view line, const pc::Settings& settings) {
  PreparedDropPath p{upper(trim(line)), trim(line)};
  // Upper-casing keeps every byte's place, so a token found in the upper
  // text stands at the same place in the board's spelling.
  for (const auto& [token, value] :
       {std::pair<std::string_view, const std::string&>{"%PCBDRIVE%", settings.pcbDrive},
        {"%PCBDIR%", settings.pcbDir}}) {
    const size_t at = p.upper.find(token);
    if (at == std::string::npos) continue;
    // The same value goes into both strings at the same place, which keeps their offsets equal for
    // the next token. Only the first occurrence of a token is replaced.
    p.upper.replace(at, token.size(), value);
    p.spelling.replace(at, token.size(), value);
  }
  return p;
}

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool hasLower(std::string_view s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}
bool hasUpper(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}
}  // namespace

std::string spelledLike(const std::string& spelling, const std::string& upperPath) {
  if (spelling.empty()) return upperPath;
  const std::string upperDropPath = upper(spelling);
  // k ends the part both paths share. With /bbs/door.sys and /BBS/DORINFO1.DEF that is "/bbs/do";
  // the board's tail "or.sys" is lower case, so the result is /bbs/dorinfo1.def.
  size_t k = 0;
  while (k < upperPath.size() && k < upperDropPath.size() && upperPath[k] == upperDropPath[k]) ++k;
  const std::string_view doorTail = std::string_view(upperPath).substr(k);
  const std::string_view boardTail = std::string_view(spelling).substr(k);
  // Only a change within the last name: a path elsewhere is not ours to spell.
  for (char c : doorTail)
    if (isSeparator(c)) return upperPath;
  for (char c : boardTail)
    if (isSeparator(c)) return upperPath;
  // A tail in mixed case or without letters gives no pattern to follow, so the door's tail then
  // stays as it is.
  const bool lowerTail = hasLower(boardTail) && !hasUpper(boardTail);
  return spelling.substr(0, k) + (lowerTail ? lower(doorTail) : std::string(doorTail));
}

std::string dropFile(Door& door, const std::string& upperPath) {
  auto& files = door.kept.files;
  // The first answer for a path holds from then on, so later reads and writes reach the same file
  // without resolving again.
  if (const auto it = files.find(upperPath); it != files.end()) return it->second;
  std::string file = door.pc.files.resolve(spelledLike(door.kept.dropFileSpelling, upperPath));
  files.emplace(upperPath, file);
  return file;
}

std::string companionDoorSys(const std::string& userInfoPath) {
  // The path has to end in a name of twelve characters, which is cut off to leave the directory; a
  // shorter path gives plain DOOR.SYS.
  return left(userInfoPath, userInfoPath.size() >= 12 ? userInfoPath.size() - 12 : 0) + "DOOR.SYS";
}

void localBell(Door& door) { door.pc.console.write("\a"); }
void localLine(Door& door, const std::string& text) { door.pc.console.write(text + "\r\n"); }

// Never returns: it always ends by throwing ProgramEnd, after the message and any pause. A
// negative fore leaves the console colour alone.
void errorReading(Door& door, const std::string& what, int16_t fore, int16_t pauseSecs) {
  localBell(door);
  if (fore >= 0) door.pc.console.setColor(fore, 0);
  localLine(door, "Error reading " + what);
  if (pauseSecs > 0) PAUSESECS(door, pauseSecs);
  door.pc.terminal.show(door.pc.screen);
  throw ProgramEnd{0, what + ": too short to be read as a drop file"};
}

}  // namespace kv::drop
