// The caller's character set on the line (KVARN_CHARSET).
//
// The door works in code page 437 throughout: its screen model, the sysop's
// console, the drop files and every comparison. A caller whose terminal
// decodes UTF-8 gets, on the line only:
// - out: every byte 0x80-0xFF, and the control bytes the console shows as
//   glyphs (all below 32 but NUL, BEL, BS, TAB, LF, FF, CR and ESC, and
//   127), as the UTF-8 of their CP437 character; escape sequences go as
//   they are, never translated; FF stays the plain terminal's clear;
// - in: each UTF-8 character as its CP437 byte 0x80-0xFF; a character CP437
//   has no byte for, a glyph of a control byte (typed, it would act as a
//   key), and malformed UTF-8 are dropped; ASCII is as typed.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pc/comport.h"

namespace pc {

enum class Charset { Cp437, Utf8 };

// CP437 bytes to what a UTF-8 terminal shows the same; keeps its place in an
// escape sequence across calls.
class Utf8Encoder {
 public:
  // At most this many bytes out for each byte in.
  static constexpr size_t kMaxGrowth = 3;
  void encode(std::string_view bytes, std::string& out);
  // Into out, which holds kMaxGrowth bytes for each byte in and one more;
  // returns the bytes written.
  size_t encode(std::string_view bytes, char* out);

 private:
  enum class St { Ground, Esc, Csi } st_ = St::Ground;
};

// A UTF-8 terminal's bytes to CP437; keeps a character cut across reads.
class Utf8Decoder {
 public:
  void decode(std::string_view bytes, std::string& out);
  void reset() { need_ = 0; }

 private:
  char32_t cp_ = 0;
  char32_t min_ = 0;  // the smallest code point of this length (no overlong forms)
  int need_ = 0;      // continuation bytes still to come
};

class CharsetLine : public LineLayer {
 public:
  // `decided`: the setting named the set; otherwise the door finds it out
  // (CP437 until it has).
  CharsetLine(std::unique_ptr<ComPort> line, Charset charset, bool decided);

  CharsetLine* charsetLayer() override { return this; }
  Charset charset() const { return charset_; }
  bool decided() const { return decided_; }
  void decide(Charset charset);

  void send(std::string_view bytes) override;
  int available() override;
  int read() override { return rx_.take(); }
  void discardInput() override;
  int waitFd() const override;
  void pump() override;
  void woke() override;
  // On: no translation either way.
  void setBinary(bool on) override;

 private:
  void takeIn();

  Charset charset_;
  bool binary_ = false;
  bool decided_;
  Utf8Encoder encoder_;
  Utf8Decoder decoder_;
  ReceiveBuffer rx_;
  std::unique_ptr<char[]> scratch_;  // encoded output, kMaxGrowth x kEncodeBytes + 1
};

}  // namespace pc
