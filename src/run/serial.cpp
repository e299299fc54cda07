// The door's UART interface over pc::ComPort. Output is gathered by the port
// and put on the line before every wait (IDLE); input is taken in by the
// wait and by the reads here. The interrupt line, data bits and parity have
// no meaning on Linux: the device keeps the format it has (speed 0).
#include "run/serial.h"

#include <memory>
#include <optional>
#include <string>

#include "pc/charset.h"
#include "pc/error.h"
#include "pc/telnet.h"

namespace kv {
namespace {

// The line is gone: a flush or a pump found it so, or the device says so.
bool lineGone(pc::ComPort& com) { return com.carrierLost() || !com.carrier(); }

}  // namespace

void OPENCOM(Door& door, int16_t port) {
  if (port == 0) return;  // no port: sending does nothing, reading gives 0
  if (door.com) CLOSECOM(door);
  const pc::Settings& settings = door.pc.settings;
  for (const char* name : {"KVARN_TELNET", "KVARN_CHARSET"})
    if (const pc::SettingProblem* bad = settings.problem(name))
      throw pc::DosError(pc::err::DeviceUnavailable, bad->text);
  const pc::CharsetSetting charset = settings.charset;
  std::unique_ptr<pc::ComPort> line = door.pc.openCom(port);
  if (door.lineLayers) {
    // A re-open: the protocol goes on over the new line where it was.
    door.lineLayers->attachLine(std::move(line));
    door.com = std::move(door.lineLayers);
  } else {
    const int door32CommType = door.kept.door32.commType;  // -1: no DOOR32.SYS
    if (pc::telnetWanted(settings.telnet, line->kind(), door32CommType))
      line =
          std::make_unique<pc::TelnetLine>(std::move(line), pc::telnetNegotiates(settings.telnet));
    // cp437 is the line as it is; auto is CP437 until the ANSI test's probe.
    if (charset != pc::CharsetSetting::Cp437)
      line = std::make_unique<pc::CharsetLine>(
          std::move(line),
          charset == pc::CharsetSetting::Utf8 ? pc::Charset::Utf8 : pc::Charset::Cp437,
          charset == pc::CharsetSetting::Utf8);
    door.com = std::move(line);
  }
  door.comOpened = true;
  door.pc.wait.add(door.com.get());
}

void CLOSECOM(Door& door) {
  if (!door.com) return;
  door.com->flush();
  door.pc.wait.remove(door.com.get());
  door.com->close();
  if (pc::LineLayer* layers = door.com->layer()) {
    layers->detachLine();  // the device goes, its protocol is kept for a re-open
    door.lineLayers.reset(layers);
    door.com.release();
  }
  door.com.reset();
}

void FLUSHCOM(Door& door) {
  if (!door.com) return;
  door.com->pump();  // what has arrived counts as received
  door.com->discardInput();
}

int16_t COMWAITING(Door& door) {
  if (!door.com) return 0;
  door.com->pump();
  if (lineGone(*door.com)) return 0;
  return door.com->available() > 0 ? 1 : 0;
}

int16_t READCOM(Door& door) {
  if (!door.com) return 0;
  door.com->pump();
  const int b = door.com->read();
  return b < 0 ? 0 : static_cast<int16_t>(b);
}

int16_t NOCARRIER(Door& door) {
  if (!door.com) return 0;
  return door.com->carrier() ? 0 : 1;
}

void SETDTR(Door& door, int16_t on) {
  if (door.com) door.com->setDtr(on != 0);
}

void SENDCOM(Door& door, std::string_view text) {
  if (!door.com) return;
  door.com->send(text);  // the port flushes by itself past its limit
  if (door.hidden && door.cs.DisplayOn == 0) door.hidden->console.write(text);
}

bool charsetUndecided(Door& door) {
  pc::CharsetLine* line = door.com ? door.com->charsetLayer() : nullptr;
  return line && !line->decided();
}

TelnetReport telnetReport(Door& door) {
  for (pc::ComPort* p = door.com.get(); p;) {
    if (pc::TelnetLine* t = p->telnetLayer())
      return {t->terminalType(), t->windowCols(), t->windowRows()};
    pc::LineLayer* layer = p->layer();
    p = layer ? layer->below() : nullptr;
  }
  return {};
}

void decideCharset(Door& door, bool utf8) {
  if (pc::CharsetLine* line = door.com ? door.com->charsetLayer() : nullptr)
    line->decide(utf8 ? pc::Charset::Utf8 : pc::Charset::Cp437);
}

void handBackLine(Door& door) {
  if (door.com) door.com->handBack();
}

bool modemLine(Door& door) { return door.com && door.com->kind() == pc::LineKind::Modem; }

void ARMCARRIER(Door& door) { door.carrierEventArmed = true; }

void DISARMCARRIER(Door& door) { door.carrierEventArmed = false; }

bool carrierEventPending(Door& door) {
  if (door.carrierEventArmed && door.com && lineGone(*door.com)) return true;
  return door.pc.hangupRequested && door.pc.hangupRequested();
}

}  // namespace kv
