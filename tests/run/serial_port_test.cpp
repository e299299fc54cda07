/*
 * Drives a door's serial calls against a simulated line whose bytes, hang-ups and clock are set by
 * the test. Input is scheduled for a moment and can be read once the clock gets there; output is
 * gathered by the port and shows up in `rig.line.sent` after a flush or a close. Carrier loss has
 * two faces here: the state NOCARRIER reports, and a pending event that depends on arming and on
 * what the port itself has found.
 */
#include <gtest/gtest.h>

#include <string>

#include "run/serial.h"
#include "support/rig.h"

namespace {

using kvtest::Rig;

// Reads what COMWAITING reports, byte by byte, as the ANSI test does.
std::string readAll(kv::Door& door) {
  // Stops as soon as nothing is waiting at the present clock time, so bytes scheduled for later
  // stay for a later call.
  std::string s;
  while (kv::COMWAITING(door)) s += static_cast<char>(kv::READCOM(door));
  return s;
}

TEST(Serial, PortZeroOpensNothing) {
  Rig rig;
  kv::Door& door = *rig.door;
  // With a byte already due here and a hang-up set below, the zeros come from the port not being
  // open, not from a quiet line.
  rig.callerTypes(0, "x");
  kv::OPENCOM(door, 0);
  EXPECT_EQ(rig.opens, 0);
  EXPECT_EQ(door.com, nullptr);
  EXPECT_FALSE(door.comOpened);
  kv::SENDCOM(door, "hello");
  kv::FLUSHCOM(door);
  kv::SETDTR(door, 0);
  kv::ARMCARRIER(door);
  rig.line.hangUpAt(rig.at(0));
  EXPECT_EQ(kv::COMWAITING(door), 0);
  EXPECT_EQ(kv::READCOM(door), 0);
  EXPECT_EQ(kv::NOCARRIER(door), 0);
  EXPECT_FALSE(kv::carrierEventPending(door));
  kv::CLOSECOM(door);
  EXPECT_EQ(rig.line.sent, "");
  EXPECT_TRUE(rig.line.dtrChanges.empty());
  EXPECT_EQ(rig.line.closes, 0);
}

TEST(Serial, BytesArriveInOrderAndReadcomNeverWaits) {
  Rig rig;
  kv::Door& door = *rig.door;
  kv::OPENCOM(door, 2);
  ASSERT_NE(door.com, nullptr);
  EXPECT_EQ(rig.opens, 1);
  EXPECT_TRUE(door.comOpened);

  // Any waiting inside the two calls would show as a changed clock reading.
  const int64_t before = rig.clock.monotonicMs();
  EXPECT_EQ(kv::COMWAITING(door), 0);
  EXPECT_EQ(kv::READCOM(door), 0);
  EXPECT_EQ(rig.clock.monotonicMs(), before);

  rig.callerTypes(100, "Hi");
  rig.callerTypes(300, std::string("\xff\x01 z", 4));
  rig.clock.advance(100);
  EXPECT_EQ(readAll(door), "Hi");
  rig.clock.advance(200);
  // 0xFF has to come back as 255, not as a negative number.
  EXPECT_EQ(kv::READCOM(door), 255);
  EXPECT_EQ(kv::READCOM(door), 1);
  EXPECT_EQ(readAll(door), " z");
}

TEST(Serial, AReceivedZeroReadsAsNothing) {
  Rig rig;
  kv::Door& door = *rig.door;
  kv::OPENCOM(door, 1);
  // The explicit length keeps the leading zero byte; without it the string would end there and be
  // empty.
  rig.callerTypes(0, std::string("\0A", 2));
  EXPECT_EQ(kv::COMWAITING(door), 1);
  // A result of 0 means either an empty port or a received zero, and only COMWAITING tells them
  // apart. The zero is still consumed, so 'A' comes next.
  EXPECT_EQ(kv::READCOM(door), 0);
  EXPECT_EQ(kv::READCOM(door), 'A');
  EXPECT_EQ(kv::COMWAITING(door), 0);
}

TEST(Serial, OpenedPortWakesTheWait) {
  Rig rig;
  kv::Door& door = *rig.door;
  rig.platform.wait.remove(&rig.line);  // only what OPENCOM added
  kv::OPENCOM(door, 1);
  rig.callerTypes(400, "k");
  EXPECT_TRUE(rig.wait.until(rig.at(1000)));
  EXPECT_EQ(kv::READCOM(door), 'k');
  kv::CLOSECOM(door);
  rig.callerTypes(100, "j");
  const int64_t deadline = rig.at(1000);
  EXPECT_FALSE(rig.wait.until(deadline));  // a closed port no longer wakes it
  // The wait ran its full time, although "j" fell due before the deadline.
  EXPECT_EQ(rig.clock.monotonicMs(), deadline);
}

TEST(Serial, SendcomGathersUntilFlushAndClosecomFlushes) {
  Rig rig;
  kv::Door& door = *rig.door;
  kv::OPENCOM(door, 1);
  kv::SENDCOM(door, "one, ");
  kv::SENDCOM(door, "two");
  EXPECT_EQ(rig.line.sent, "");
  // This is the port's own flush, which pushes output; FLUSHCOM discards input instead.
  door.com->flush();
  EXPECT_EQ(rig.line.sent, "one, two");
  kv::SENDCOM(door, "ATH1\r\n");
  kv::CLOSECOM(door);
  EXPECT_EQ(rig.line.sent, "one, twoATH1\r\n");
  EXPECT_EQ(rig.line.closes, 1);
  EXPECT_EQ(door.com, nullptr);
  EXPECT_EQ(kv::NOCARRIER(door), 0);  // closed: not "no carrier"
  kv::CLOSECOM(door);                 // twice is harmless
  EXPECT_EQ(rig.line.closes, 1);
}

TEST(Serial, OpeningAgainClosesTheOldPort) {
  Rig rig;
  kv::Door& door = *rig.door;
  kv::OPENCOM(door, 1);
  kv::SENDCOM(door, "kept");
  // Closing flushes, so "kept" reaches the line without a flush of its own.
  kv::OPENCOM(door, 1);
  EXPECT_EQ(rig.opens, 2);
  EXPECT_EQ(rig.line.closes, 1);
  EXPECT_EQ(rig.line.sent, "kept");
}

TEST(Serial, CarrierLostStopsSendingAndPendsOnlyWhenArmed) {
  Rig rig;
  kv::Door& door = *rig.door;
  kv::OPENCOM(door, 1);
  rig.callerTypes(100, "typed");
  const int64_t gone = rig.at(1000);
  rig.line.hangUpAt(gone);
  kv::SENDCOM(door, "Line one\r\n");
  door.com->flush();
  EXPECT_EQ(kv::NOCARRIER(door), 0);
  EXPECT_FALSE(kv::carrierEventPending(door));

  rig.clock.advanceTo(gone);
  kv::SENDCOM(door, "Line two, never seen\r\n");
  kv::SENDCOM(door, std::string(100 * 1024, '#'));  // past the gather limit: sent at once
  door.com->flush();
  EXPECT_EQ(rig.line.sent, "Line one\r\n");
  EXPECT_EQ(kv::NOCARRIER(door), 1);
  EXPECT_EQ(kv::COMWAITING(door), 0);  // the typed bytes no longer count
  // NOCARRIER already says 1, yet without arming the loss raises no event.
  EXPECT_FALSE(kv::carrierEventPending(door));

  kv::ARMCARRIER(door);
  EXPECT_TRUE(kv::carrierEventPending(door));
  kv::DISARMCARRIER(door);
  EXPECT_FALSE(kv::carrierEventPending(door));
}

TEST(Serial, ACarrierLossFoundByAFlushPendsEvenIfTheLineLooksUp) {
  // The event follows what the port found, not only the carrier it reports now.
  Rig rig;
  kv::Door& door = *rig.door;
  kv::OPENCOM(door, 1);
  kv::ARMCARRIER(door);
  rig.line.hangUpAt(rig.at(0));
  kv::SENDCOM(door, "x");
  door.com->flush();
  rig.line.hangUpAt(-1);  // carrier() true again, the loss stays raised
  EXPECT_EQ(kv::NOCARRIER(door), 0);
  EXPECT_TRUE(kv::carrierEventPending(door));
}

TEST(Serial, HangupSignalPendsWhetherArmedOrNot) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  EXPECT_FALSE(kv::carrierEventPending(door));
  rig.hangup = true;
  EXPECT_TRUE(kv::carrierEventPending(door));
  kv::ARMCARRIER(door);
  EXPECT_TRUE(kv::carrierEventPending(door));
  // `rig.hangup` is still true here; without the hook nobody asks for it.
  rig.platform.hangupRequested = nullptr;
  EXPECT_FALSE(kv::carrierEventPending(door));
}

TEST(Serial, FlushcomDiscardsWhatArrived) {
  Rig rig;
  kv::Door& door = *rig.door;
  kv::OPENCOM(door, 1);
  rig.callerTypes(0, "noise");
  rig.callerTypes(50, "more noise");  // arrived, not yet taken in
  // Due long after the flush at 100 ms, so it must survive it.
  rig.callerTypes(3000, "[");
  rig.clock.advance(100);
  kv::FLUSHCOM(door);
  EXPECT_EQ(kv::COMWAITING(door), 0);
  rig.clock.advance(3000);
  EXPECT_EQ(readAll(door), "[");
}

TEST(Serial, SetdtrDropsAndRaises) {
  Rig rig;
  kv::Door& door = *rig.door;
  kv::OPENCOM(door, 1);
  kv::SETDTR(door, 0);
  kv::SETDTR(door, 1);
  kv::SETDTR(door, -1);
  // Any value but 0 raises the signal, hence true for -1.
  EXPECT_EQ(rig.line.dtrChanges, (std::vector<bool>{false, true, true}));
}

}  // namespace
