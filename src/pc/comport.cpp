#include "pc/comport.h"

#include <algorithm>

namespace pc {

// ---- The scripted line of the tests ----

void FakeComPort::arriveAt(int64_t monoMs, std::string bytes) {
  // Keep time order; equal times keep the order they were scripted in.
  auto at = std::upper_bound(script_.begin(), script_.end(), monoMs,
                             [](int64_t t, const auto& e) { return t < e.first; });
  script_.emplace(at, monoMs, std::move(bytes));
}

void FakeComPort::send(std::string_view bytes) {
  pending_.append(bytes);
  if (pending_.size() > kComSendFlushBytes) flush();
}

void FakeComPort::pump() {
  const int64_t now = clock_.monotonicMs();
  while (!script_.empty() && script_.front().first <= now) {
    if (hangupAt_ < 0 || script_.front().first < hangupAt_) rx_ += script_.front().second;
    script_.pop_front();
  }
  if (hangupAt_ >= 0 && now >= hangupAt_) {
    hangupSeen_ = true;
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
  return static_cast<int>(rx_.size() - rxPos_);
}

int FakeComPort::read() {
  if (rxPos_ >= rx_.size()) return -1;
  const int b = static_cast<unsigned char>(rx_[rxPos_++]);
  if (rxPos_ == rx_.size()) {
    rx_.clear();
    rxPos_ = 0;
  }
  return b;
}

void FakeComPort::discardInput() {
  pump();
  rx_.clear();
  rxPos_ = 0;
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

}  // namespace pc
