#include "module/transfer.h"

#include <memory>
#include <string>
#include <vector>

#include "pc/childline.h"
#include "pc/error.h"
#include "run/loop.h"
#include "run/serial.h"

namespace kv {
namespace {

constexpr int64_t kProgressMs = 500;  // how often the sysop's screen is told how far

// Takes the line back out of binary and the child out of the wait on every
// way out.
struct Binary {
  Door& door;
  pc::Waitable* child;
  Binary(Door& d, pc::Waitable* c) : door(d), child(c) {
    door.com->setBinary(true);
    door.pc.wait.add(child);
  }
  ~Binary() {
    door.pc.wait.remove(child);
    if (door.com) door.com->setBinary(false);
  }
};

}  // namespace

const char* protocolName(Protocol p) {
  switch (p) {
    case Protocol::Zmodem: return "ZMODEM";
    case Protocol::Ymodem: return "YMODEM";
    case Protocol::Xmodem: return "XMODEM";
  }
  return "ZMODEM";
}

std::vector<std::string> senderArgv(Door& door, Protocol p, const std::string& path) {
  std::vector<std::string> argv{"sz", "-b"};
  if (p == Protocol::Ymodem) argv.push_back("--ymodem");
  if (p == Protocol::Xmodem) argv.push_back("--xmodem");
  argv.push_back(path);
  return argv;
}

Sent SENDFILE(Door& door, const std::string& path, Protocol p,
              const std::function<void(uint64_t)>& progress) {
  Sent r;
  if (!door.com) return r;
  const std::vector<std::string> argv = senderArgv(door, p, path);
  std::unique_ptr<pc::ChildLine> child;
  try {
    child = pc::ChildLine::start(argv[0], argv);
  } catch (const pc::DosError&) {
    r.how = Sent::How::NotStarted;
    return r;
  }
  Binary binary(door, child.get());
  int cans = 0;
  bool cancelled = false;
  int64_t told = 0;
  for (;;) {
    // What the caller sent, to sz as it came.
    if (door.com->available() > 0) {
      std::string in;
      for (int b; (b = door.com->read()) >= 0;) {
        in += static_cast<char>(b);
        cans = b == 0x18 ? cans + 1 : 0;
        if (cans >= 5) cancelled = true;
      }
      child->send(in);
    }
    child->pump();
    std::string out = child->take();
    const bool busy = !out.empty();
    if (busy) {
      r.lineBytes += out.size();
      door.com->send(out);
    }
    door.com->flush();
    if (carrierEventPending(door) || !door.com->carrier()) {
      r.status = child->stop();
      r.how = Sent::How::HungUp;
      return r;
    }
    if (std::optional<int> st = child->finished()) {
      r.status = *st;
      r.how = *st == 0 ? Sent::How::Sent : cancelled ? Sent::How::Cancelled : Sent::How::Failed;
      return r;
    }
    const int64_t now = door.pc.clock.monotonicMs();
    if (progress && now - told >= kProgressMs) {
      told = now;
      progress(r.lineBytes);
    }
    // While sz streams, straight on (taking in what the caller sent);
    // otherwise until either side has something (the line, sz, or room in
    // sz's input for what is queued), the keyboard or a signal.
    if (busy) {
      door.com->pump();
    } else {
      door.pc.wait.until(now + kProgressMs);
    }
  }
}

}  // namespace kv
