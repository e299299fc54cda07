#include "pc/telnet.h"

#include <libtelnet.h>
#include <poll.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

namespace pc {

namespace {

// What the door takes in before it stops reading the line (as the line does).
constexpr size_t kRxLimit = 8 * 1024 * 1024;
// The longest subnegotiation passed to libtelnet, well within its 16 KiB
// buffer: a window size is 4 bytes, a terminal type a name.
constexpr size_t kMaxSub = 1024;

// How long a hand-back waits for the far end to answer its turn-offs.
constexpr int kHandBackWaitMs = 1000;

// us: what the door does when asked (DO x), him: what it lets the client do
// (WILL x). Everything not listed is refused (WONT / DONT).
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},  // the door echoes, the client must not
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},     // character at a time, both ways
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},  // every byte value, both ways
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},    // the window size, kept
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},   // the terminal type, kept
    {-1, 0, 0},
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool telnetSettingValid(std::string_view setting) {
  const std::string v = lower(setting);
  return v.empty() || v == "yes" || v == "no";
}

bool telnetWanted(std::string_view setting, LineKind kind, int door32CommType) {
  const std::string v = lower(setting);
  if (v == "yes") return true;
  if (v == "no") return false;
  return door32CommType == 2 && kind == LineKind::Socket;
}

bool telnetNegotiates(std::string_view setting) { return lower(setting) == "yes"; }

TelnetLine::TelnetLine(std::unique_ptr<ComPort> line, bool negotiate)
    : LineLayer(std::move(line)), negotiated_(negotiate) {
  telnet_ = telnet_init(kOptions, &TelnetLine::event, 0, this);
  if (!telnet_) throw std::bad_alloc();
  if (!negotiate) return;
  // What the door asks for at the start: a plain telnet client then sends
  // each key as it is typed and leaves the echo to the door.
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

TelnetLine::~TelnetLine() { telnet_free(telnet_); }

void TelnetLine::event(telnet_t*, telnet_event_t* ev, void* self) {
  static_cast<TelnetLine*>(self)->onEvent(*ev);
}

void TelnetLine::onEvent(telnet_event_t& ev) {
  switch (ev.type) {
    case TELNET_EV_DATA: data(ev.data.buffer, ev.data.size); break;
    case TELNET_EV_SEND:
      if (line_) line_->send(std::string_view(ev.data.buffer, ev.data.size));
      break;
    case TELNET_EV_WILL:
      him_[ev.neg.telopt] = true;
      if (ev.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
      break;
    case TELNET_EV_DO: us_[ev.neg.telopt] = true; break;
    case TELNET_EV_WONT:
    case TELNET_EV_DONT: {
      bool& on = ev.type == TELNET_EV_WONT ? him_[ev.neg.telopt] : us_[ev.neg.telopt];
      if (on && pendingOff_ > 0) --pendingOff_;
      on = false;
      break;
    }
    case TELNET_EV_SUBNEGOTIATION:
      if (ev.sub.telopt == TELNET_TELOPT_NAWS && ev.sub.size == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(ev.sub.buffer);
        cols_ = b[0] << 8 | b[1];
        rows_ = b[2] << 8 | b[3];
      }
      break;
    case TELNET_EV_TTYPE:
      if (ev.ttype.cmd == TELNET_TTYPE_IS && ev.ttype.name) ttype_ = ev.ttype.name;
      break;
    default:  // commands (GA, AYT, BRK ...), warnings and errors: nothing for the door
      break;
  }
}

void TelnetLine::setBinary(bool on) {
  binary_ = on;
  afterCr_ = false;
  LineLayer::setBinary(on);
}

void TelnetLine::data(const char* bytes, size_t n) {
  if (binary_) {
    rx_.append(bytes, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    // A telnet Enter is CR NUL or CR LF: the door gets the CR alone.
    if (afterCr_ && (c == '\0' || c == '\n')) {
      afterCr_ = false;
      continue;
    }
    afterCr_ = c == '\r';
    rx_.append(&c, 1);
  }
}

void TelnetLine::takeIn() {
  if (!line_) return;
  char buf[4096];
  size_t n = 0;
  while (rx_.unread() < kRxLimit) {
    const int b = line_->read();
    if (b < 0) break;
    buf[n++] = static_cast<char>(b);
    if (n == sizeof buf) {
      feed(buf, n);
      n = 0;
    }
  }
  if (n > 0) feed(buf, n);
}

void TelnetLine::feed(const char* bytes, size_t n) {
  constexpr char IAC = static_cast<char>(TELNET_IAC), SB = static_cast<char>(TELNET_SB),
                 SE = static_cast<char>(TELNET_SE);
  auto takesOption = [](char c) {
    return static_cast<unsigned char>(c) >= TELNET_WILL &&
           static_cast<unsigned char>(c) <= TELNET_DONT;
  };
  auto keep = [&](std::initializer_list<char> cs) {
    if (subTooLong_) return;
    sub_.append(cs);
    if (sub_.size() <= kMaxSub) return;
    subTooLong_ = true;  // dropped; the rest up to its end goes too
    std::string().swap(sub_);
  };
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    switch (in_) {
      case In::Data:
        // An IAC waits for the byte after it (it may start a subnegotiation).
        if (c == IAC) {
          in_ = In::Iac;
        } else {
          out += c;
        }
        break;
      case In::Option:
        out += c;
        in_ = In::Data;
        break;
      case In::Iac:
        if (c == SB) {
          // Held back until its end shows whether it is short enough.
          sub_.assign({IAC, SB});
          subTooLong_ = false;
          in_ = In::Sub;
        } else {
          out += IAC;
          out += c;
          in_ = takesOption(c) ? In::Option : In::Data;
        }
        break;
      case In::Sub:
        if (c == IAC) {
          in_ = In::SubIac;
        } else {
          keep({c});
        }
        break;
      case In::SubIac:
        if (c == IAC) {  // an escaped 0xFF inside it
          keep({IAC, IAC});
          in_ = In::Sub;
          break;
        }
        // IAC SE ends it; so does IAC and any other command (as libtelnet
        // reads it), which is then the protocol's again.
        if (!subTooLong_) out += sub_ + IAC + SE;
        std::string().swap(sub_);
        subTooLong_ = false;
        in_ = In::Data;
        if (c != SE) {
          in_ = In::Iac;
          --i;  // that command, read again after its IAC
        }
        break;
    }
  }
  if (!out.empty()) telnet_recv(telnet_, out.data(), out.size());
}

void TelnetLine::send(std::string_view bytes) {
  if (!line_) return;
  // Only IAC (0xFF) changes on the way out, and a screen rarely holds one:
  // the bytes before it go to the line whole; libtelnet, which looks at
  // every byte, gets the IAC and what follows (the door never turns
  // compression on, so nothing else would change them).
  const void* iac = std::memchr(bytes.data(), 0xFF, bytes.size());
  if (!iac) return line_->send(bytes);
  const size_t clean = static_cast<size_t>(static_cast<const char*>(iac) - bytes.data());
  line_->send(bytes.substr(0, clean));
  telnet_send(telnet_, bytes.data() + clean, bytes.size() - clean);
}

int TelnetLine::available() {
  if (line_) line_->available();
  takeIn();
  return static_cast<int>(rx_.unread());
}

void TelnetLine::discardInput() {
  // Through the protocol first: answers to the door's offers must not be lost.
  pump();
  rx_.clear();
}

int TelnetLine::waitFd() const {
  if (!line_ || rx_.unread() >= kRxLimit) return -1;
  return line_->waitFd();
}

void TelnetLine::pump() {
  if (line_) line_->pump();
  takeIn();
}

void TelnetLine::woke() {
  if (line_) line_->woke();
  takeIn();
}

void TelnetLine::handBack() {
  if (negotiated_ && line_ && !line_->carrierLost() && line_->carrier()) {
    pendingOff_ = 0;
    for (unsigned char opt : {TELNET_TELOPT_NAWS, TELNET_TELOPT_TTYPE, TELNET_TELOPT_BINARY}) {
      if (!him_[opt]) continue;
      telnet_negotiate(telnet_, TELNET_DONT, opt);
      ++pendingOff_;
    }
    if (us_[TELNET_TELOPT_BINARY]) {
      telnet_negotiate(telnet_, TELNET_WONT, TELNET_TELOPT_BINARY);
      ++pendingOff_;
    }
    negotiated_ = false;  // once
    // The answers are the door's to take in: the board after it would read
    // them as keys. What the caller types meanwhile is dropped with them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandBackWaitMs);
    try {
      line_->flush();
      while (pendingOff_ > 0 && line_->carrier()) {
        const int fd = line_->waitFd();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (fd < 0 || left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        line_->polled(p.revents);
        pump();
      }
    } catch (...) {
      // A line that went meanwhile is let go all the same.
    }
    rx_.clear();
  }
  LineLayer::handBack();
}

}  // namespace pc
