#include "pc/charset.h"

#include <array>
#include <cstring>

#include "pc/cp437.h"

namespace pc {

namespace {

// What the door takes in before it stops reading the line (as the line does).
constexpr size_t kRxLimit = 8 * 1024 * 1024;
// Output is encoded this much at a time (a screen's slice is 8 KiB).
constexpr size_t kEncodeBytes = 16 * 1024;

// The control bytes that act on a terminal rather than show: they go as
// they are. The console shows the others as CP437 glyphs, and so does a
// CP437 caller's terminal.
constexpr bool actsOnTheTerminal(uint8_t b) {
  return b == 0 || b == '\a' || b == '\b' || b == '\t' || b == '\n' || b == '\f' || b == '\r' ||
         b == 0x1B;
}

}  // namespace

namespace {

// What a byte outside a sequence becomes, as 4 bytes to copy whole: up to
// three of UTF-8 and their count in the last; ESC counts 0 (it starts a
// sequence, which goes as it is).
using Utf8Entry = std::array<char, 4>;
const std::array<Utf8Entry, 256>& utf8Table() {
  static const std::array<Utf8Entry, 256> table = [] {
    std::array<Utf8Entry, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const auto u = static_cast<uint8_t>(b);
      Utf8Entry& e = t[u];
      if (u == 0x1B) continue;
      if ((u >= 0x20 && u < 0x7F) || actsOnTheTerminal(u)) {
        e = {static_cast<char>(u), 0, 0, 1};
        continue;
      }
      const std::string_view g = cp437Utf8(u);
      for (size_t k = 0; k < g.size(); ++k) e[k] = g[k];
      e[3] = static_cast<char>(g.size());
    }
    return t;
  }();
  return table;
}

}  // namespace

void Utf8Encoder::encode(std::string_view bytes, std::string& out) {
  const size_t at = out.size();
  out.resize(at + kMaxGrowth * bytes.size() + 1);
  out.resize(at + encode(bytes, out.data() + at));
}

size_t Utf8Encoder::encode(std::string_view bytes, char* out) {
  const auto& table = utf8Table();
  char* o = out;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const auto b = static_cast<uint8_t>(*p);
    switch (st_) {
      case St::Esc:
        st_ = b == '[' ? St::Csi : St::Ground;
        *o++ = *p++;
        continue;
      case St::Csi:
        if (b >= 0x20 && b < 0x7F) {
          if (b >= 0x40) st_ = St::Ground;  // the final byte
          *o++ = *p++;
          continue;
        }
        st_ = St::Ground;  // not part of a sequence: it ends it, and is text
        break;
      case St::Ground: break;
    }
    // Outside a sequence, up to the next ESC: every byte copied from the
    // table the same way, ASCII or glyph, without a branch between them.
    while (p < end) {
      const Utf8Entry& e = table[static_cast<uint8_t>(*p)];
      if (e[3] == 0) break;  // ESC
      std::memcpy(o, e.data(), 4);
      o += e[3];
      ++p;
    }
    if (p == end) break;
    st_ = St::Esc;
    *o++ = *p++;
  }
  return static_cast<size_t>(o - out);
}

void Utf8Decoder::decode(std::string_view bytes, std::string& out) {
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (need_ > 0) {
      if ((b & 0xC0) == 0x80) {
        cp_ = cp_ << 6 | (b & 0x3F);
        if (--need_ > 0) continue;
        if (cp_ < min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF)) continue;
        const int c = unicodeToCp437(cp_);
        if (c >= 0x80) out += static_cast<char>(c);
        continue;
      }
      need_ = 0;  // cut short: dropped, and this byte starts afresh
    }
    if (b < 0x80) {
      out += ch;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp_ = b & 0x1F, need_ = 1, min_ = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp_ = b & 0x0F, need_ = 2, min_ = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp_ = b & 0x07, need_ = 3, min_ = 0x10000;
    }
    // Anything else (a stray continuation, C0, C1, F5-FF) is not UTF-8: dropped.
  }
}

CharsetLine::CharsetLine(std::unique_ptr<ComPort> line, Charset charset, bool decided)
    : LineLayer(std::move(line)), charset_(charset), decided_(decided) {}

void CharsetLine::decide(Charset charset) {
  charset_ = charset;
  decided_ = true;
  decoder_.reset();
}

void CharsetLine::setBinary(bool on) {
  binary_ = on;
  decoder_.reset();
  LineLayer::setBinary(on);
}

void CharsetLine::send(std::string_view bytes) {
  if (!line_) return;
  if (charset_ == Charset::Cp437 || binary_) return line_->send(bytes);
  if (!scratch_) scratch_ = std::make_unique<char[]>(Utf8Encoder::kMaxGrowth * kEncodeBytes + 1);
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kEncodeBytes);
    bytes.remove_prefix(piece.size());
    line_->send(std::string_view(scratch_.get(), encoder_.encode(piece, scratch_.get())));
  }
}

void CharsetLine::takeIn() {
  if (!line_) return;
  std::string in;
  while (rx_.unread() + in.size() < kRxLimit) {
    const int b = line_->read();
    if (b < 0) break;
    in += static_cast<char>(b);
  }
  if (in.empty()) return;
  if (charset_ == Charset::Cp437 || binary_) {
    rx_.append(in);
    return;
  }
  std::string decoded;
  decoder_.decode(in, decoded);
  rx_.append(decoded);
}

int CharsetLine::available() {
  if (line_) line_->available();
  takeIn();
  return static_cast<int>(rx_.unread());
}

void CharsetLine::discardInput() {
  if (line_) line_->discardInput();
  takeIn();
  rx_.clear();
  decoder_.reset();
}

int CharsetLine::waitFd() const {
  if (!line_ || rx_.unread() >= kRxLimit) return -1;
  return line_->waitFd();
}

void CharsetLine::pump() {
  if (line_) line_->pump();
  takeIn();
}

void CharsetLine::woke() {
  if (line_) line_->woke();
  takeIn();
}

}  // namespace pc
