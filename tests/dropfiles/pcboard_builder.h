// Small builders for the board's record files in tests: a record is a run of
// bytes with fields put at their offsets, and a readable dump of record bytes
// for golden files and failure messages.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kvtest {

class Record {
 public:
  explicit Record(size_t length, char fill = ' ') : b_(length, fill) {}
  // A text field: the text left-aligned, the rest of the field `pad`.
  Record& text(size_t off, size_t len, std::string_view s, char pad = ' ') {
    std::string f(s.substr(0, len));
    f.resize(len, pad);
    b_.replace(off, len, f);
    return *this;
  }
  // Bytes exactly as given.
  Record& raw(size_t off, std::string_view s) {
    b_.replace(off, s.size(), s);
    return *this;
  }
  Record& byte(size_t off, int v) {
    b_[off] = static_cast<char>(v & 0xFF);
    return *this;
  }
  // Little-endian integers (the low bits of v).
  Record& i16(size_t off, int64_t v) {
    return byte(off, static_cast<int>(v)).byte(off + 1, static_cast<int>(v >> 8));
  }
  Record& i32(size_t off, int64_t v) { return i16(off, v).i16(off + 2, v >> 16); }
  const std::string& bytes() const { return b_; }
  operator const std::string&() const { return b_; }
  operator std::string_view() const { return b_; }

 private:
  std::string b_;
};

inline int readI16(std::string_view b, size_t off) {
  return static_cast<int16_t>(static_cast<uint8_t>(b[off]) | static_cast<uint8_t>(b[off + 1]) << 8);
}
inline int64_t readI32(std::string_view b, size_t off) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(readI16(b, off))) |
                              static_cast<uint32_t>(static_cast<uint16_t>(readI16(b, off + 2)))
                                  << 16);
}

// Sixteen bytes a row: the decimal offset, the bytes in hex, the printable ones.
inline std::string hexDump(std::string_view b) {
  std::string out;
  for (size_t row = 0; row < b.size(); row += 16) {
    char head[24];
    std::snprintf(head, sizeof head, "%5zu:", row);
    std::string hex = head, shown;
    for (size_t i = row; i < row + 16; ++i) {
      if (i < b.size()) {
        char h[4];
        const auto c = static_cast<uint8_t>(b[i]);
        std::snprintf(h, sizeof h, " %02x", c);
        hex += h;
        shown += c >= 32 && c < 127 ? static_cast<char>(c) : '.';
      } else {
        hex += "   ";
      }
    }
    out += hex + "  |" + shown + "|\n";
  }
  return out;
}

}  // namespace kvtest
