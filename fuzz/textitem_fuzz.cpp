// The text reader: free-format items (and lines) until the end of the file.
// Configuration files and drop files are read this way.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/error.h"
#include "pc/files.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool has(const std::string& s, char c) { return s.find(c) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Bits of the first byte say which reads come in which order (1: a line),
  // as the door mixes them on the configuration file.
  const uint8_t pattern = data[0];
  pc::TextReader in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  // Every read moves on: there can be no more reads than bytes, plus one.
  const size_t limit = static_cast<size_t>(in.size()) + 1;
  size_t reads = 0;
  while (!in.eof()) {
    check(++reads <= limit);
    if (pattern >> (reads % 8) & 1) {
      const std::string line = in.readLine();
      check(!has(line, '\r') && !has(line, '\n') && !has(line, '\x1a'));
    } else {
      const std::string item = in.readItem();
      check(!has(item, '\x1a'));
      if (!has(item, '"')) continue;
      // A quote inside an item only comes from an unquoted one, which ends
      // at a comma or a line end.
      check(!has(item, ',') && !has(item, '\r') && !has(item, '\n'));
    }
  }
  // At the end both reads are Input Past End, nothing else.
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) in.readItem(); else in.readLine();
      check(false);
    } catch (const pc::DosError& e) {
      check(e.number() == pc::err::InputPastEnd);
    }
  }
  return 0;
}
