// The device behind COMn: the UART driver on Linux.
//
// KVARN_COMn names it (default /dev/ttyS0 .. /dev/ttyS3): a tty device path,
// "stdio" (the caller on descriptors 0 and 1) or "fd:N" (an inherited socket
// or tty on descriptor N).
//
// Principles of operation:
// - Everything that arrives is taken into a receive buffer by pump(), which
//   the wait calls when the line is readable; no byte is ever dropped.
//   read() takes from the buffer and never blocks.
// - send() gathers output; flush() puts it on the line in as few write()
//   calls as possible, waiting for POLLOUT (and, on a tty, for XON) but
//   stopping when the carrier goes. The door flushes before it waits,
//   pauses, reads or ends.
// - Carrier: on a tty with modem lines, TIOCM_CD; on a pseudo-terminal or a
//   stream, "not hung up" (EOF, POLLHUP, EPIPE, ECONNRESET). Noticing the
//   loss while waiting or sending raises carrierLost().
// - A tty is put in raw mode (read back: a line left cooked is an error);
//   speed 0 keeps the speed and character format found; handshake bit 0 is
//   XON/XOFF, bit 1 RTS/CTS (the door passes 3); DTR and RTS are raised on
//   open. XON/XOFF is for a serial device with modem lines only: on a
//   pseudo-terminal Ctrl-S and Ctrl-Q are the caller's keys. close() puts back the termios found at
//   open, without hanging up (a device the port opened keeps HUPCL off).
// - A line that takes no output for 300 seconds counts as gone, and so does
//   a stuck line once SIGHUP/SIGTERM asked the door to end.
// - A TCP socket sends each write at once (TCP_NODELAY) and probes a quiet
//   caller (keep-alive: gone about two minutes after the network went);
//   close() puts the board's options back.
// - close() never closes descriptors the door was given (stdio, fd:N): they
//   belong to the board, and a retrieval program exec'd later needs them.
//   It puts their descriptor flags back (the port sets O_NONBLOCK).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/settings.h"
#include "pc/wait.h"

namespace pc {

// What has arrived and is not read yet: bytes are taken from the front,
// appended at the back, and the read part is dropped as the buffer empties.
class ReceiveBuffer {
 public:
  size_t unread() const { return data_.size() - pos_; }
  // The next byte 0-255, or -1 when none waits.
  int take() {
    if (pos_ >= data_.size()) return -1;
    const int b = static_cast<unsigned char>(data_[pos_++]);
    if (pos_ == data_.size()) clear();
    return b;
  }
  void append(const char* bytes, size_t n) {
    // Drop the read part before it grows larger than the unread one.
    if (pos_ > 0 && pos_ * 2 >= data_.size()) {
      data_.erase(0, pos_);
      pos_ = 0;
    }
    data_.append(bytes, n);
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  void clear() {
    data_.clear();
    pos_ = 0;
  }

 private:
  std::string data_;
  size_t pos_ = 0;  // next unread byte
};

// What carries the caller. Only a serial device with modem control has a
// modem to send commands to, DTR worth dropping, and a use for XON/XOFF.
enum class LineKind {
  Modem,     // a serial tty whose modem lines answer (TIOCMGET works), not a pty
  Terminal,  // a pseudo-terminal, or a tty without modem lines
  Socket,
  Stream,  // a pipe or anything else
};

class LineLayer;
class CharsetLine;
class TelnetLine;

class ComPort : public Waitable {
 public:
  virtual LineKind kind() const { return LineKind::Stream; }  // no modem unless known
  virtual void send(std::string_view bytes) = 0;
  virtual void flush() = 0;
  virtual int available() = 0;  // bytes waiting in the receive buffer
  virtual int read() = 0;       // next byte 0-255, or -1 when none
  virtual void discardInput() = 0;
  virtual bool carrier() = 0;            // false once the line is gone
  virtual bool carrierLost() const = 0;  // raised when waiting or sending found it gone
  virtual void clearCarrierLost() = 0;
  virtual void setDtr(bool on) = 0;  // a stream: off shuts a socket down
  virtual void close() = 0;          // idempotent; restores the port as found
  // The door lets go of the line (its end, a hand-over to a module): a
  // protocol layer turns off what it turned on. Nothing for a device.
  virtual void handBack() {}
  // A file transfer's bytes: every protocol layer passes them as they are
  // (telnet still doubles 0xFF and takes its commands out), until off.
  virtual void setBinary(bool on) {}
  // What this line is besides, so the layers and the door find each other
  // without asking the type: a protocol layer, the character-set layer,
  // the telnet layer.
  virtual LineLayer* layer() { return nullptr; }
  virtual CharsetLine* charsetLayer() { return nullptr; }
  virtual TelnetLine* telnetLayer() { return nullptr; }
};

// A protocol layer over the caller's line (telnet, the caller's character
// set). It keeps its state when the line under it is closed and another is
// opened in its place (the door re-opens the port when the caller idles).
class LineLayer : public ComPort {
 public:
  explicit LineLayer(std::unique_ptr<ComPort> line) : line_(std::move(line)) {}
  // Takes the device out from under the layers, or puts one in.
  std::unique_ptr<ComPort> detachLine();
  void attachLine(std::unique_ptr<ComPort> line);
  bool hasLine() const;
  // The layer or line right under this one (nullptr while detached).
  ComPort* below() const { return line_.get(); }
  LineLayer* layer() override { return this; }

  LineKind kind() const override { return line_ ? line_->kind() : LineKind::Stream; }
  void flush() override {
    if (line_) line_->flush();
  }
  bool carrier() override { return line_ && line_->carrier(); }
  bool carrierLost() const override { return line_ && line_->carrierLost(); }
  void clearCarrierLost() override {
    if (line_) line_->clearCarrierLost();
  }
  void setDtr(bool on) override {
    if (line_) line_->setDtr(on);
  }
  void close() override {
    if (line_) line_->close();
  }
  void handBack() override {
    if (line_) line_->handBack();
  }
  void setBinary(bool on) override {
    if (line_) line_->setBinary(on);
  }
  int64_t nextEventMs() const override { return line_ ? line_->nextEventMs() : -1; }
  bool waitWritable() const override { return line_ && line_->waitWritable(); }
  void polled(short revents) override {
    if (line_) line_->polled(revents);
  }

 protected:
  std::unique_ptr<ComPort> line_;
};

// Opens COMn (1-4) as the settings say. A bad KVARN_COMn value, or a device
// that cannot be opened, is a DosError (68 device unavailable) whose text
// names the setting (and the accepted forms, for a value that is none).
std::unique_ptr<ComPort> openComPort(int port, int speed, int handshake, const Settings& settings);

// Output is gathered up to this and put on the line once more comes, a
// buffer's worth at a time, so a door that sends a lot between waits (or
// one large string) keeps its memory bounded.
inline constexpr size_t kComSendFlushBytes = 64 * 1024;
// A send this large with nothing gathered before it is written at once from
// the caller's bytes (a screen's 8 KiB slices); smaller ones are gathered.
inline constexpr size_t kComDirectSendBytes = 8 * 1024;

}  // namespace pc
