/*
 * Builds a door on fakes and gives tests two ready starting states. The constructor passes the
 * rig's members to the platform, whose open callback records the attempt and returns a new handle
 * on the one fake line. remoteDoor and localDoor fill in the caller state directly, and runToEnd
 * turns the exception that ends a program into its exit code.
 */
#include "support/rig.h"

#include <gtest/gtest.h>

#include "flow/lintel.h"
#include "run/errors.h"
#include "support/fakes.h"

namespace kvtest {
namespace {

// What OPENCOM gets: a handle on the rig's one fake line.
class LineHandle : public pc::ComPort {
 public:
  // The handle only borrows the line. Rig declares line before door, so the door is destroyed
  // first.
  explicit LineHandle(pc::FakeComPort& l) : l_(l) {}
  void send(std::string_view b) override { l_.send(b); }
  void flush() override { l_.flush(); }
  int available() override { return l_.available(); }
  int read() override { return l_.read(); }
  void discardInput() override { l_.discardInput(); }
  bool carrier() override { return l_.carrier(); }
  bool carrierLost() const override { return l_.carrierLost(); }
  void clearCarrierLost() override { l_.clearCarrierLost(); }
  void setDtr(bool on) override { l_.setDtr(on); }
  // Only the first close of this handle reaches the line. A later handle on the same line has its
  // own flag and can close it again.
  void close() override {
    if (!closed_) l_.close();
    closed_ = true;
  }
  pc::LineKind kind() const override { return l_.kind(); }
  int waitFd() const override { return -1; }
  void pump() override { l_.pump(); }
  int64_t nextEventMs() const override { return l_.nextEventMs(); }

 private:
  pc::FakeComPort& l_;
  bool closed_ = false;
};

}  // namespace

// Members initialise in the header's order, not this list's: env must come before settings, clock
// before terminal, wait and line, and platform after what it is given.
Rig::Rig(pc::LocalTime start)
    : clock(start),
      settings(pc::Settings::read(env)),
      files(settings, dir.path()),
      console(screen),
      terminal(clock),
      wait(clock),
      line(clock),
      platform{.clock = clock,
               .settings = settings,
               .files = files,
               .screen = screen,
               .console = console,
               .terminal = terminal,
               .wait = wait,
               .process = process,
               .openCom = [this](int) -> std::unique_ptr<pc::ComPort> {
                 // Counting comes before the failure check, so a refused open is in opens and
                 // openTimes too.
                 ++opens;
                 openTimes.push_back(clock.monotonicMs());
                 if (opensFail)
                   throw pc::DosError(pc::err::DeviceUnavailable, "KVARN_COM1: no such device");
                 return std::make_unique<LineHandle>(line);
               },
               .hangupRequested = [this] { return hangup; },
               .commandLine = "",
               .argv = {"kvarn"}} {
  wait.add(&terminal);
  wait.add(&line);
  door = std::make_unique<kv::Door>(platform);
  door->carrierLost = kv::CARRIERLOST;
}

kv::Door& Rig::remoteDoor() {
  kv::Door& d = *door;
  d.cs.LineEnd = "\r\n";
  d.cs.AnsiDetected = -1;
  d.cs.AnsiMode = -1;
  d.cs.DisplayOn = -1;
  d.cs.LocalMode = 0;
  d.cs.BaudRate = "9600";
  d.cs.ComPort = 1;
  d.cs.CursorRow = 1;
  d.cs.CursorCol = 1;
  // This uses the same callback as OPENCOM, so a test starts with opens at 1 and one entry in
  // openTimes. With opensFail already set, it throws here.
  d.com = platform.openCom(1);
  d.comOpened = true;
  return d;
}

// No port is opened here: com stays as it was and opens stays 0.
kv::Door& Rig::localDoor() {
  kv::Door& d = *door;
  d.cs.LineEnd = "\r\n";
  d.cs.AnsiDetected = -1;
  d.cs.AnsiMode = -1;
  d.cs.DisplayOn = -1;
  d.cs.LocalMode = 1;
  d.cs.BaudRate = "LOCAL";
  d.cs.CursorRow = 1;
  d.cs.CursorCol = 1;
  return d;
}

std::string Rig::row(int r) const {
  std::string s;
  // Rows and columns count from 1, as the loop bounds show.
  for (int c = 1; c <= pc::Screen::Cols; ++c) s += static_cast<char>(screen.cell(r, c).ch);
  return s;
}

void Rig::write(const std::string& name, const std::string& bytes) const {
  writeFile(dir / name, bytes);
}
std::string Rig::read(const std::string& name) const { return readFile(dir / name); }

// Other exceptions pass through to the caller. ADD_FAILURE does not stop the test, so the code
// after a failed run still gets -1.
int runToEnd(const std::function<void()>& body) {
  try {
    body();
  } catch (const kv::ProgramEnd& e) {
    return e.exitCode;
  } catch (const kv::HandOver& h) {
    ADD_FAILURE() << "handed over to " << h.program;
    return -1;
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}

}  // namespace kvtest
