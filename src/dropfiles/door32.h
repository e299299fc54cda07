// DOOR32.SYS (kind 10): eleven lines, one value each, read and never written
// back. Boards on Linux do not agree with the format's own words about line
// 2 (the comm or socket handle), so where the caller is comes from an order
// of roads (door32Line), settled before the door starts.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"
#include "pc/descriptor.h"
#include "pc/files.h"
#include "pc/settings.h"
#include "run/callerstate.h"
#include "run/kept.h"

namespace kv {

inline constexpr std::string_view Door32Name = "DOOR32.SYS";
// Eleven lines; some boards add an empty twelfth.
inline constexpr size_t Door32LineCount = 11;

// Where the caller is, in this order:
enum class Door32Road {
  Setting,   // a KVARN_COM1 setting (a stdio board's sysop sets "stdio")
  Terminal,  // comm type 0 with a terminal on stdio: the board's pseudo-terminal
  Handle,    // line 2 names an open socket or terminal above 2, whatever line 1 says
  Stdio,     // comm type 1 or 2 with no usable handle: stdio, a socket or a terminal
  Local,     // none of these
};
struct Door32Line {
  Door32Road road = Door32Road::Local;
  std::string setting;  // the KVARN_COM1 value of the caller's line; empty when local
  std::string note;     // for LINTEL.ERR when the road is not the obvious one
  // The setting and the file disagree about where the caller is: the note
  // goes to stderr too.
  bool contradicted = false;
};
using DescriptorProbe = std::function<pc::Descriptor(int fd)>;
// `kvarnCom1` is the setting when there is one (empty counts as none).
Door32Line door32Line(const std::vector<std::string>& lines,
                      const std::optional<std::string>& kvarnCom1, const DescriptorProbe& probe);

// Fills the caller state from the lines: `remote` says whether the caller is
// on a line (then COM1) or local.
void parseDoor32(const std::vector<std::string>& lines, bool remote, const pc::LocalTime& now,
                 CallerState& cs, Door32Kept& kept);

// Before the door starts, while nothing has taken stdio: when the
// configuration named on the command line names a DOOR32.SYS, the KVARN_COM1
// value its caller needs (nullopt when a setting stands, the caller is
// local, or the files cannot be read, which the start-up then reports), and
// the notes of the road taken.
struct Door32Start {
  std::optional<std::string> setting;
  std::vector<std::string> notes;
  bool contradicted = false;  // the notes are for stderr too
};
Door32Start door32CallerLine(const pc::Settings& settings, const pc::Files& files,
                             const std::string& commandLine,
                             const DescriptorProbe& probe = pc::describeDescriptor);

}  // namespace kv
