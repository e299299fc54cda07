#include "dropfiles/door32.h"

#include "dropfiles/dropio.h"
#include "dropfiles/fields.h"
#include "pc/error.h"
#include "run/numbers.h"

namespace kv {
namespace {

// Line 2 as a descriptor number: digits only (a board that has none writes
// -1, 0 or nothing).
std::optional<int> handleOf(const std::string& line) {
  if (line.empty() || line.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool carriesACaller(pc::Descriptor d) {
  return d == pc::Descriptor::Socket || d == pc::Descriptor::Terminal;
}

const char* nameOf(pc::Descriptor d) {
  switch (d) {
    case pc::Descriptor::Socket: return "a socket";
    case pc::Descriptor::Terminal: return "a terminal";
    case pc::Descriptor::Closed: return "not open";
    case pc::Descriptor::Other: return "neither a socket nor a terminal";
  }
  return "";
}

std::string commTypeText(int commType) {
  switch (commType) {
    case 0: return "comm type 0 (local)";
    case 1: return "comm type 1 (serial)";
    case 2: return "comm type 2 (telnet)";
    default: return "comm type " + std::to_string(commType);
  }
}

// Why line 2 gives no line of its own.
std::string handleUnusable(const std::string& line, const std::optional<int>& handle,
                           const DescriptorProbe& probe) {
  if (!handle) return "line 2 (\"" + line + "\") names no descriptor";
  const std::string which = "descriptor " + std::to_string(*handle) + " (line 2)";
  if (*handle <= 2) return which + " is stdio's own";
  return which + " is " + nameOf(probe(*handle));
}

// The emulation of line 10: a number (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4
// max graphics) or a word; only plain ASCII means no colour.
int16_t ansiModeOf(const std::string& line) {
  const std::string word = upper(line);
  if (word == "ASCII" || word == "TTY" || word == "NONE") return 0;
  if (!word.empty() && (word[0] == '-' || word[0] == '+' || (word[0] >= '0' && word[0] <= '9')))
    return val(word) == 0 ? 0 : -1;
  return word.empty() ? 0 : -1;
}

// The roads after the setting: what the file and the descriptors say.
Door32Line fromTheFile(const std::vector<std::string>& l, const DescriptorProbe& probe) {
  const int commType = drop::unusedInt16(l, 1);
  const std::string& handleLine = drop::at(l, 2);
  const std::optional<int> handle = handleOf(handleLine);
  const std::string node = drop::at(l, 11).empty() ? "1" : drop::at(l, 11);
  const std::string about = std::string(Door32Name) + " of node " + node + ": ";

  // A live line named on line 2, whatever line 1 says.
  std::optional<int> lineFd;
  pc::Descriptor lineKind = pc::Descriptor::Closed;
  if (handle && *handle > 2) {
    lineKind = probe(*handle);
    if (carriesACaller(lineKind)) lineFd = *handle;
  }

  // Comm type 0 with the board's pseudo-terminal on stdio: the caller is
  // there (WWIV relays it, and leaves the caller's own socket open on line
  // 2; Synchronet writes handle -1). Taking the socket spliced the door's
  // bytes into the board's relay; taking the terminal for the sysop's
  // console drew that on the caller's screen.
  if (commType == 0 && probe(0) == pc::Descriptor::Terminal &&
      probe(1) == pc::Descriptor::Terminal) {
    Door32Line r{Door32Road::Terminal, "stdio", ""};
    if (lineFd)
      r.note = about + commTypeText(0) +
               " with a terminal on stdio: the caller is taken on stdio; " + nameOf(lineKind) +
               " on descriptor " + std::to_string(*lineFd) + " (line 2) is left alone";
    return r;
  }
  if (lineFd) {
    Door32Line r{Door32Road::Handle, "fd:" + std::to_string(*lineFd), ""};
    const bool obvious = (commType == 2 && lineKind == pc::Descriptor::Socket) ||
                         (commType == 1 && lineKind == pc::Descriptor::Terminal);
    if (!obvious)
      r.note = about + commTypeText(commType) + " with " + nameOf(lineKind) + " on descriptor " +
               std::to_string(*lineFd) + " (line 2): the caller is taken on " + r.setting;
    return r;
  }
  if (commType == 1 || commType == 2) {
    const pc::Descriptor in = probe(0), out = probe(1);
    const std::string why = handleUnusable(handleLine, handle, probe);
    if (carriesACaller(in) && carriesACaller(out))
      return {Door32Road::Stdio, "stdio",
              about + commTypeText(commType) + ", but " + why + ": the caller is taken on stdio (" +
                  nameOf(in) + ")"};
    return {Door32Road::Local, "",
            about + commTypeText(commType) + ", but " + why +
                " and stdio is neither a socket nor a terminal: the caller is taken as local"};
  }
  if (commType != 0)
    return {Door32Road::Local, "",
            about + commTypeText(commType) + " is none of 0, 1, 2: the caller is taken as local"};
  return {Door32Road::Local, "", ""};
}

}  // namespace

Door32Line door32Line(const std::vector<std::string>& raw,
                      const std::optional<std::string>& kvarnCom1, const DescriptorProbe& probe) {
  const auto l = drop::take(raw, Door32LineCount, true);
  Door32Line file = fromTheFile(l, probe);
  if (!kvarnCom1 || kvarnCom1->empty()) return file;

  // The setting wins. Where the file alone gives another answer, say so.
  Door32Line r{Door32Road::Setting, *kvarnCom1, ""};
  if (file.setting == *kvarnCom1) return r;
  const std::string node = drop::at(l, 11).empty() ? "1" : drop::at(l, 11);
  const std::string about = std::string(Door32Name) + " of node " + node + ": ";
  r.contradicted = true;
  if (file.road == Door32Road::Local)
    r.note = about + commTypeText(drop::unusedInt16(l, 1)) +
             " makes the caller local, but KVARN_COM1=" + *kvarnCom1 +
             " is set: the caller is taken there";
  else
    r.note = about + "the caller is on KVARN_COM1=" + *kvarnCom1 + " as set; the file gives " +
             file.setting +
             (file.road == Door32Road::Handle ? " (line 2), which is left alone" : "");
  return r;
}

void parseDoor32(const std::vector<std::string>& raw, bool remote, const pc::LocalTime& now,
                 CallerState& cs, Door32Kept& kept) {
  const auto l = drop::take(raw, Door32LineCount, true);
  auto line = [&](size_t n) -> const std::string& { return drop::at(l, n); };
  kept.commType = drop::unusedInt16(l, 1);
  kept.handleLine = line(2);
  cs.PortSpeed = line(3);
  cs.BaudRate = remote ? line(3) : "LOCAL";
  cs.ComPort = remote ? 1 : 0;
  kept.boardName = line(4);
  // Read but never used nor written back: such a value never stops the door.
  cs.UserRecord = drop::unusedInt16(l, 5);
  cs.UserName = line(6);
  cs.UserAlias = line(7);
  cs.SecurityLevel = drop::int32At(l, 8);
  cs.StartMinutesLeft = drop::int16At(l, 9);
  cs.GraphicsText = line(10);
  cs.AnsiMode = ansiModeOf(line(10));
  cs.NodeNumber = line(11).empty() ? int16_t{1} : drop::int16At(l, 11);
  if (cs.NodeNumber < 1) cs.NodeNumber = 1;
  // The file carries no logon time nor last call: the visit counts from now.
  cs.DisplayOn = -1;
  cs.TimesOn = 1;
  cs.LastCallDate = drop::shortDate(now);
  cs.LogonTime = drop::hourMinute(now);
  cs.LogonMinute = static_cast<int16_t>(now.hour * 60 + now.minute);
}

Door32Start door32CallerLine(const pc::Settings& settings, const pc::Files& files,
                             const std::string& commandLine, const DescriptorProbe& probe) {
  try {
    const std::string config = drop::configurationPath(commandLine);
    if (config.empty()) return {};
    pc::TextReader cfg = files.openText(config);
    const drop::PreparedDropPath path = drop::prepareDropPath(cfg.readLine(), settings);
    if (path.upper.size() < Door32Name.size() ||
        path.upper.compare(path.upper.size() - Door32Name.size(), Door32Name.size(), Door32Name) !=
            0)
      return {};
    const std::string file = files.resolve(drop::spelledLike(path.spelling, path.upper));
    if (files.size(file) < drop::MinTextDropBytes) return {};
    pc::TextReader in = files.openText(file);
    const Door32Line road =
        door32Line(drop::readUpTo(in, Door32LineCount + 1), settings.comValue(1), probe);
    Door32Start start;
    if (road.road == Door32Road::Handle || road.road == Door32Road::Stdio)
      start.setting = road.setting;
    if (road.road == Door32Road::Terminal) start.setting = road.setting;
    if (!road.note.empty()) start.notes.push_back(road.note);
    start.contradicted = road.contradicted;
    return start;
  } catch (const pc::DosError&) {
    return {};  // the start-up reads the same files and reports what is wrong
  }
}

}  // namespace kv
