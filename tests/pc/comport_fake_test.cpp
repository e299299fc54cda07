/*
 * Checks the scripted serial line that other tests put in place of a real one. Input and a hang-up
 * are scheduled against a fake clock and take effect only when the clock has reached them and the
 * line is used; nextEventMs() tells when the next one is due. Output is gathered until a flush or
 * a full buffer, then recorded in `sent` and shown to a callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/comport.h"
#include "support/fakes.h"

namespace {

std::string drain(pc::FakeComPort& line) {
  std::string s;
  // read() gives -1 when nothing is left; 0 is an ordinary byte, so the loop tests for a negative
  // value.
  for (int b; (b = line.read()) >= 0;) s += static_cast<char>(b);
  return s;
}

class FakeLine : public ::testing::Test {
 protected:
  pc::FakeClock clock{{1994, 12, 21, 14, 2, 33, 0}};
  pc::FakeComPort line{clock};
  int64_t at(int64_t ms) const { return t0 + ms; }
  // Declared after the clock, whose count it reads; at() then gives times relative to the start of
  // the test.
  int64_t t0 = clock.monotonicMs();
};

TEST_F(FakeLine, BytesBecomeReadableWhenDueInTimeOrder) {
  line.arriveAt(at(200), "cd");
  line.arriveAt(at(100), "ab");
  line.arriveAt(at(200), "ef");  // same time: scripted order
  EXPECT_EQ(line.available(), 0);
  EXPECT_EQ(line.read(), -1);
  EXPECT_EQ(line.nextEventMs(), at(100));

  clock.advanceTo(at(150));
  EXPECT_EQ(line.nextEventMs(), at(100));  // due, not yet taken in
  EXPECT_EQ(line.available(), 2);
  // available() has taken the due bytes in, which is what moves the next event on to 200.
  EXPECT_EQ(line.nextEventMs(), at(200));
  EXPECT_EQ(drain(line), "ab");

  clock.advanceTo(at(200));
  line.pump();
  EXPECT_EQ(drain(line), "cdef");
  EXPECT_EQ(line.nextEventMs(), -1);
}

TEST_F(FakeLine, ReadGivesEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  line.arriveAt(at(0), all);
  line.pump();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(line.read(), i);
  EXPECT_EQ(line.read(), -1);
}

TEST_F(FakeLine, FlushPutsGatheredOutputOnTheLine) {
  std::string chunks;
  // The callback gets the line itself, so it can schedule an answer to what was just sent: here a
  // cursor position report 50 ms after the request.
  line.onSend = [&](pc::FakeComPort& l, std::string_view c) {
    chunks += "[" + std::string(c) + "]";
    if (c.find("\x1b[6n") != std::string_view::npos)
      l.arriveAt(clock.monotonicMs() + 50, "\x1b[1;1R");
  };
  line.send("one ");
  line.send("two");
  EXPECT_EQ(line.sent, "");
  line.flush();
  line.send("\x1b[6n");
  line.flush();
  line.flush();  // nothing pending: no chunk
  EXPECT_EQ(line.sent, "one two\x1b[6n");
  EXPECT_EQ(chunks, "[one two][\x1b[6n]");
  EXPECT_EQ(line.nextEventMs(), at(50));
  EXPECT_FALSE(line.carrierLost());
}

// Beyond the limit the line takes a buffer's worth at a time, however large
// one send is, so gathered output stays bounded.
TEST_F(FakeLine, LargeOutputGoesOutABufferAtATimeWithoutWaitingForTheDoor) {
  std::vector<size_t> chunks;
  line.onSend = [&](pc::FakeComPort&, std::string_view c) { chunks.push_back(c.size()); };
  const std::string block(40 * 1024, 'x');
  const std::string large(300 * 1024, 'y');
  line.send(block);
  EXPECT_EQ(line.sent.size(), 0u);
  line.send(block);
  // The second block makes 80 KiB, so one buffer goes out and the rest stays. With the large one,
  // 380 KiB in all leave as five full buffers, and the flush sends the remainder as the sixth
  // chunk.
  EXPECT_EQ(line.sent.size(), pc::kComSendFlushBytes);
  line.send(large);
  EXPECT_EQ(line.sent.size(), 5 * pc::kComSendFlushBytes);
  line.flush();
  EXPECT_EQ(line.sent, block + block + large);
  EXPECT_EQ(chunks.size(), 6u);
  for (size_t c : chunks) EXPECT_LE(c, pc::kComSendFlushBytes);
}

TEST_F(FakeLine, HangUpDropsOutputAndRaisesCarrierLost) {
  line.arriveAt(at(100), "before");
  line.arriveAt(at(500), "after");  // never arrives
  line.hangUpAt(at(300));
  line.send("sent");
  line.flush();
  EXPECT_TRUE(line.carrier());
  EXPECT_EQ(line.nextEventMs(), at(100));

  clock.advanceTo(at(200));
  line.pump();
  EXPECT_EQ(line.nextEventMs(), at(300));  // the hang-up is the next event

  clock.advanceTo(at(300));
  // carrier() shows the line's state at once, but the lost flag is raised only by a call that
  // works on the line.
  EXPECT_FALSE(line.carrier());
  EXPECT_FALSE(line.carrierLost());  // nobody looked yet
  line.send("dropped");
  line.flush();
  EXPECT_TRUE(line.carrierLost());
  EXPECT_EQ(line.sent, "sent");

  line.clearCarrierLost();
  // Clearing the flag does not bring the caller back: the next pump finds the carrier still gone
  // and raises it again.
  line.pump();
  EXPECT_TRUE(line.carrierLost());
  EXPECT_EQ(line.nextEventMs(), -1);  // noticed: no longer an event
  clock.advanceTo(at(600));
  line.pump();
  // Bytes that came before the hang-up can still be read after it; those scheduled for 500, past
  // the hang-up at 300, are dropped.
  EXPECT_EQ(drain(line), "before");
}

TEST_F(FakeLine, DiscardInputDropsWhatHasArrived) {
  line.arriveAt(at(0), "old");
  line.arriveAt(at(100), "late");
  line.pump();
  EXPECT_EQ(line.read(), 'o');
  clock.advanceTo(at(100));  // "late" is due but not taken in yet
  line.discardInput();
  EXPECT_EQ(line.available(), 0);
  // Scheduled for the same moment as "late" but after the discard, so it arrives: discarding drops
  // what was due by then, not a span of time.
  line.arriveAt(at(100), "new");
  EXPECT_EQ(line.available(), 3);
  EXPECT_EQ(drain(line), "new");
}

TEST_F(FakeLine, RecordsDtrAndCloses) {
  line.setDtr(false);
  line.setDtr(true);
  line.close();
  EXPECT_EQ(line.dtrChanges, (std::vector<bool>{false, true}));
  EXPECT_EQ(line.closes, 1);
  // The fake has no descriptor to poll, so a wait has to go by nextEventMs().
  EXPECT_EQ(line.waitFd(), -1);
}

}  // namespace
