// The telnet protocol on the caller's line (libtelnet does the protocol).
//
// A TelnetLine wraps the line the board gave the door when that line is a
// raw telnet connection:
// - Input: negotiations and subnegotiations never reach the door; CR NUL
//   and CR LF arrive as CR. A window-size (NAWS) or terminal-type (TTYPE)
//   report is kept, nothing more. A subnegotiation longer than any the door
//   takes is dropped whole before libtelnet sees it (past its buffer
//   libtelnet would hand the rest on as data: typed keys), in bounded
//   memory however long it runs.
// - Output: the door's bytes with 0xFF doubled.
// - Negotiating (KVARN_TELNET=yes: a bare socket from socat or inetd), the
//   door offers at the start to echo and to suppress go-ahead, asks the
//   client to suppress go-ahead, binary both ways, and asks for its window
//   size and terminal type, so a plain telnet client goes to character mode
//   with the echo on the door's side. Otherwise (a board's socket: the board
//   has negotiated already, and may relay the door's bytes as text) it only
//   answers what the far end asks. Every other option is refused.
// - Handing the line back, it turns off what it asked for and the far end
//   agreed to (window-size reports, terminal type, binary) and takes in the
//   answers, so the board never reads them as keys. Echo and go-ahead stay:
//   every board wants them, and the door cannot tell whether it or the
//   board turned them on.
// Carrier, hang-up and closing are the wrapped line's; the protocol state
// outlives a re-open of the line under it.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "pc/comport.h"

struct telnet_t;
union telnet_event_t;

namespace pc {

// Whether the line carries raw telnet. `setting` is KVARN_TELNET ("yes",
// "no", any case; anything else counts as unset); `door32CommType` is line 1
// of a DOOR32.SYS (2 = telnet), -1 when the drop file is not one. Unset, a
// DOOR32.SYS comm type 2 on a socket means telnet.
bool telnetWanted(std::string_view setting, LineKind kind, int door32CommType);
// Whether the door starts the negotiation itself: only when KVARN_TELNET
// says yes. A board's socket (DOOR32.SYS comm type 2) is filtered only.
bool telnetNegotiates(std::string_view setting);
// Whether KVARN_TELNET holds a value telnetWanted understands (unset counts).
bool telnetSettingValid(std::string_view setting);

class TelnetLine : public LineLayer {
 public:
  TelnetLine* telnetLayer() override { return this; }
  explicit TelnetLine(std::unique_ptr<ComPort> line, bool negotiate = true);
  ~TelnetLine() override;
  TelnetLine(const TelnetLine&) = delete;
  TelnetLine& operator=(const TelnetLine&) = delete;

  void send(std::string_view bytes) override;
  int available() override;
  int read() override { return rx_.take(); }
  void discardInput() override;
  int waitFd() const override;
  void pump() override;
  void woke() override;
  void handBack() override;
  // On: CR comes in as sent (the client agreed to binary both ways).
  void setBinary(bool on) override;

  // What the client reported; 0 and "" until it did.
  int windowCols() const { return cols_; }
  int windowRows() const { return rows_; }
  const std::string& terminalType() const { return ttype_; }

 private:
  static void event(telnet_t* t, telnet_event_t* ev, void* self);
  void onEvent(telnet_event_t& ev);
  void data(const char* bytes, size_t n);
  void takeIn();  // what the wrapped line received, through the protocol
  // Hands the line's bytes to libtelnet, less over-long subnegotiations.
  void feed(const char* bytes, size_t n);

  // Where the incoming bytes stand, as far as subnegotiations go.
  enum class In { Data, Iac, Option, Sub, SubIac };
  In in_ = In::Data;
  std::string sub_;          // the subnegotiation so far (IAC SB ...), while it is short
  bool subTooLong_ = false;  // dropped: the rest up to its end goes too

  telnet_t* telnet_ = nullptr;
  ReceiveBuffer rx_;
  bool binary_ = false;
  bool afterCr_ = false;  // the last data byte was CR: a NUL or LF after it goes
  int cols_ = 0, rows_ = 0;
  std::string ttype_;
  bool negotiated_ = false;  // the door asked for the options itself
  // What is on (the far end agreed, or asked): him_ the far end's options
  // (WILL), us_ the door's (DO); and how many turn-offs await their answer.
  bool him_[256] = {};
  bool us_[256] = {};
  int pendingOff_ = 0;
};

}  // namespace pc
