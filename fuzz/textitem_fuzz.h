// The text reader: free-format items (and lines) until the end of the file.
// Configuration files and drop files are read this way.
#pragma once
#include <cstdint>
#include <string>

#include "check.h"
#include "pc/error.h"
#include "pc/files.h"

namespace kvfuzz {

inline int textitem(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto has = [](const std::string& s, char c) { return s.find(c) != std::string::npos; };
  // Bits of the first byte say which reads come in which order (1: a line),
  // as the door mixes them on the configuration file.
  const uint8_t pattern = data[0];
  pc::TextReader in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  // Every read moves on: there can be no more reads than bytes, plus one.
  const size_t limit = static_cast<size_t>(in.size()) + 1;
  size_t reads = 0;
  while (!in.eof()) {
    KV_CHECK(++reads <= limit);
    if ((pattern >> (reads % 8)) & 1) {
      const std::string line = in.readLine();
      KV_CHECK(!has(line, '\r') && !has(line, '\n') && !has(line, '\x1a'));
    } else {
      const std::string item = in.readItem();
      KV_CHECK(!has(item, '\x1a'));
      // A quote inside an item only comes from an unquoted one, which ends
      // at a comma or a line end.
      if (has(item, '"')) KV_CHECK(!has(item, ',') && !has(item, '\r') && !has(item, '\n'));
    }
  }
  // At the end both reads are Input Past End, nothing else.
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0)
        in.readItem();
      else
        in.readLine();
      KV_CHECK(!"a read past the end returned");
    } catch (const pc::DosError& e) {
      KV_CHECK(e.number() == pc::err::InputPastEnd);
    }
  }
  return 0;
}

}  // namespace kvfuzz
