/*
 * Runs a door on virtual time: the line, the keyboard and the wait each hold a reference to a
 * FakeClock, and their events are scripted at points of its monotonic count. FakeWait::until moves
 * that clock to the next event or the deadline, then pumps its sources, so line bytes that fell
 * due are in the receive buffer when it returns. Keys stay queued until readKey takes them. A
 * nextEventMs of -1 means nothing is scheduled.
 */
#include "support/fakes.h"

#include <algorithm>
#include <stdexcept>

namespace pc {

FakeClock::FakeClock(LocalTime start) { epochMsAtZero_ = wallMs(start) - ms_; }

LocalTime FakeClock::now() {
  int64_t wall = epochMsAtZero_ + ms_;
  // Reached steps add up in any order: +3,600,000 and -1,000 read 3,599,000 ms later.
  for (const auto& [from, step] : steps_)
    if (ms_ >= from) wall += step;
  return fromWallMs(wall);
}

void FakeClock::setTime(int hour, int minute, int second) {
  const LocalTime cur = now();
  LocalTime at = cur;
  at.hour = hour;
  at.minute = minute;
  at.second = second;
  at.millis = 0;
  // Moving the base by the difference keeps the steps in force: at 10:00:00, setTime(9, 0, 0)
  // takes 3,600,000 ms off.
  epochMsAtZero_ += wallMs(at) - wallMs(cur);
}

void FakeClock::stepTimeOfDayAt(int64_t monoMs, int64_t ms) { steps_.emplace_back(monoMs, ms); }

void FakeComPort::arriveAt(int64_t monoMs, std::string bytes) {
  // Keep time order; equal times keep the order they were scripted in.
  auto at = std::upper_bound(script_.begin(), script_.end(), monoMs,
                             [](int64_t t, const auto& e) { return t < e.first; });
  script_.emplace(at, monoMs, std::move(bytes));
}

void FakeComPort::send(std::string_view bytes) {
  // As the real port: never more than the limit gathered, however much comes.
  while (pending_.size() + bytes.size() > kComSendFlushBytes) {
    const size_t room = kComSendFlushBytes - std::min(pending_.size(), kComSendFlushBytes);
    pending_.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
    flush();
  }
  // A remainder of exactly the limit stays pending until a later send or flush.
  pending_.append(bytes);
}

void FakeComPort::pump() {
  const int64_t now = clock_.monotonicMs();
  while (!script_.empty() && script_.front().first <= now) {
    if (hangupAt_ < 0 || script_.front().first < hangupAt_) rx_.append(script_.front().second);
    script_.pop_front();
  }
  if (hangupAt_ >= 0 && now >= hangupAt_) {
    hangupSeen_ = true;
    // Raised again by each pump after the hang-up, so clearCarrierLost() lasts only until the next
    // pump or flush.
    lost_ = true;
  }
}

void FakeComPort::flush() {
  ++flushes;
  if (!carrier()) {
    pending_.clear();
    lost_ = true;
    return;
  }
  if (pending_.empty()) return;
  std::string chunk;
  chunk.swap(pending_);  // onSend may send or script more
  sent += chunk;
  if (onSend) onSend(*this, chunk);
}

int FakeComPort::available() {
  pump();
  return static_cast<int>(rx_.unread());
}

// Does not pump: bytes that have just fallen due need available() or a wait first.
int FakeComPort::read() { return rx_.take(); }

void FakeComPort::discardInput() {
  pump();
  rx_.clear();
}

bool FakeComPort::carrier() { return hangupAt_ < 0 || clock_.monotonicMs() < hangupAt_; }

int64_t FakeComPort::nextEventMs() const {
  int64_t next = -1;
  // Bytes due at or after the hang-up never arrive, so they are no event.
  if (!script_.empty() && (hangupAt_ < 0 || script_.front().first < hangupAt_))
    next = script_.front().first;
  if (hangupAt_ >= 0 && !hangupSeen_ && (next < 0 || hangupAt_ < next)) next = hangupAt_;
  return next;
}

std::string FakeTerminal::readKey() {
  // Only the front key is looked at, so keys must be scripted in time order.
  if (keys_.empty() || keys_.front().first > clock_.monotonicMs()) return "";
  std::string k = std::move(keys_.front().second);
  keys_.pop_front();
  return k;
}

int64_t FakeTerminal::nextEventMs() const { return keys_.empty() ? -1 : keys_.front().first; }

bool FakeWait::newEventDue(int64_t now) const {
  for (const Waitable* s : sources_) {
    const int64_t e = s->nextEventMs();
    if (e < 0 || e > now) continue;
    auto it = seen_.find(s);
    // Events are told apart by source and time alone.
    if (it != seen_.end() && it->second == e) continue;  // reported before, still not taken
    return true;
  }
  return false;
}

void FakeWait::pumpAll() {
  for (Waitable* s : sources_) s->pump();
}

void FakeWait::noteSeen(int64_t now) {
  seen_.clear();
  for (const Waitable* s : sources_) {
    const int64_t e = s->nextEventMs();
    if (e >= 0 && e <= now) seen_[s] = e;
  }
}

bool FakeWait::until(int64_t deadlineMs) {
  ++sleeps;
  const int64_t start = clock_.monotonicMs();
  int64_t now = start;
  // Asked before pumpAll(), which takes due bytes off the script and with them the event.
  bool woke = newEventDue(now);
  if (!woke) {
    int64_t target = deadlineMs;
    for (const Waitable* s : sources_) {
      const int64_t e = s->nextEventMs();
      // With now 1,000,000, a key at 1,000,300 and deadline 1,001,000, the clock stops at
      // 1,000,300 and the wait returns true; if the key stays unread, the next wait runs to the
      // deadline and returns false.
      if (e > now && e < target) target = e;
    }
    if (target > now) {
      clock_.advanceTo(target);
      now = target;
    }
    woke = newEventDue(now);
  }
  pumpAll();
  noteSeen(now);

  if (now != start) {
    // Only passing time resets this count, so a loop woken again and again at one instant is
    // caught too.
    stalls_ = 0;
  } else if (++stalls_ > maxStalls) {
    throw std::runtime_error("FakeWait: " + std::to_string(stalls_) +
                             " waits in a row let no time pass (a loop that spins)");
  }
  if (woke) {
    quietSleeps_ = 0;
  } else if (++quietSleeps_ > maxSleeps) {
    throw std::runtime_error("FakeWait: " + std::to_string(quietSleeps_) +
                             " waits without an event (the door waits forever)");
  }
  return woke;
}

}  // namespace pc
