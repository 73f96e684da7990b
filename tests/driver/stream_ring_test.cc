// The stream ring on an opened card: reservations and the 4 MiB area's end,
// the 1022-record limit and the overflow, slices behind emulation prevention
// (also across the join of header and encoder output), the records of each
// unit kind with the frame's chip data, the statistics windows, the end of an
// overflow, and the WAIT_STREAM and SET_PAUSE requests with the control
// table's checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "card_fixture.h"
#include "driver/chip_access.h"
#include "driver/control/device_control.h"
#include "driver/h264/header_writer.h"
#include "driver/stream_ring/stream_ring.h"
#include "support/card_capture.h"

namespace capdrv::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// An 8-byte slice prefix. Every slice written below starts with it, and the length arithmetic in
// the checks counts these 8 bytes.
const Bytes kSliceStart = {0, 0, 0, 1, 0x21, 0x9A, 0x55, 0x10};  // start code, NAL header, header bits

// Runs on a started card with the scheduler's size set to 352×288. Records check that size in
// Size, and the motion-vector map size is derived from it.
class StreamRingTest : public StartedCardTest {
 protected:
  void SetUp() override {
    StartedCardTest::SetUp();
    ext_->Scheduler.Width = 352;
    ext_->Scheduler.Height = 288;
  }

  // Returns the length the ring stored for the unit: a multiple of 4, or 0 when the unit was
  // dropped. The defaults write a main-stream P slice stamped at 1000 ms.
  ULONG Write(ULONG channel, const Bytes& header, const Bytes& payload, ULONG kind = kUnitPSlice,
              ULONG stream = kStreamFieldMain, ULONG ms = 1000) {
    return StreamRingWriteFrame(channel, static_cast<ULONG>(header.size()), header.data(),
                                static_cast<ULONG>(payload.size()), payload.data(), kind, stream, ms, ext_);
  }
  // Writes an 8-byte parameter-set unit with no payload. It is a cheap way to fill the ring, and
  // the statistics windows do not count it.
  ULONG WriteParameterSet(ULONG channel = 0) { return Write(channel, {0, 0, 0, 1, 0x27, 0x42, 0, 0}, {}, kUnitSps); }
  // Takes the next unit through WAIT_STREAM. A failed wait is recorded as a test failure, but an
  // empty unit is still returned.
  zorv::test::StreamUnit Take() {
    zorv::test::StreamUnit u;
    EXPECT_EQ(zorv::test::WaitStream(*card_->handle, &u), STATUS_SUCCESS);
    return u;
  }
  // Calls StreamRingAllocate under StreamRingLock, as the driver does. Returns the unit's offset
  // in the data area, or -1 when it does not fit.
  LONG Allocate(ULONG size, ULONG* start) {
    KIRQL old;
    KeAcquireSpinLock(&ext_->StreamRingLock, &old);
    LONG offset = StreamRingAllocate(start, size, ext_);
    KeReleaseSpinLock(&ext_->StreamRingLock, old);
    return offset;
  }
  // Passes a zeroed output buffer of outLength bytes; *bytes receives the count the control
  // reports.
  NTSTATUS Send(ULONG code, const void* in, ULONG inLength, ULONG outLength, ULONG* bytes) {
    Bytes out(outLength);
    return card_->handle->Control(code, in, inLength, out.data(), outLength, bytes);
  }
};

// The ring is empty, with both positions 256 bytes before the end. A 1000-byte unit cannot fit
// there, so those 256 bytes are skipped and the unit starts at offset 0. Positions keep counting
// past the area: start reads kRingDataBytes, and the write position moves by 256 + 1000 = 1256.
TEST_F(StreamRingTest, AReservationNeverCrossesTheAreasEndAndStandsOnlyWithRoom) {
  StreamRing& r = ext_->Ring;
  r.WritePosition = r.ReadPosition = kRingDataBytes - 256;
  ULONG start = 0;
  EXPECT_EQ(Allocate(1000, &start), 0) << "the 256 bytes left are skipped";
  EXPECT_EQ(start, kRingDataBytes);
  EXPECT_EQ(r.WritePosition, kRingDataBytes - 256 + 1256);
  // A unit as large as the whole area would overwrite the reader's unit, so it is refused and the
  // write position is put back.
  EXPECT_EQ(Allocate(kRingDataBytes, &start), -1) << "the reader's unit stays untouched";
  EXPECT_EQ(r.WritePosition, kRingDataBytes - 256 + 1256) << "put back";
}

// 1021 parameter sets on channel 0 leave room for a 1022nd record, the slice on channel 3. The
// next slice finds 1022 unread, so it is dropped, Overflow is set and channel 3's drop count rises
// to 1.
TEST_F(StreamRingTest, With1022RecordsUnreadAUnitIsDroppedCountedAndStopsTheEncoder) {
  for (int i = 0; i < 1021; ++i) ASSERT_GT(WriteParameterSet(), 0u);
  EXPECT_GT(Write(3, kSliceStart, Bytes(100, 7)), 0u) << "1,021 unread: the slice still fits";
  EXPECT_FALSE(InterlockedRead(&ext_->Ring.Overflow));
  EXPECT_EQ(Write(3, kSliceStart, Bytes(100, 7)), 0u) << "1,022 unread";
  EXPECT_TRUE(InterlockedRead(&ext_->Ring.Overflow));
  EXPECT_EQ(ext_->Stats[3].Word[stats::kUnitsDropped], 1u);
  EXPECT_EQ(ext_->Ring.WrittenCount, 1022u) << "no record for the dropped unit";
  EXPECT_EQ(ext_->Stats[3].Word[stats::kSequence], 1u) << "nor a sequence number";

  // The first fetch still finds 1,022 unread; the second ends the overflow and
  // restarts every channel. Each stream that runs keeps its rate control; one
  // whose restart is pending already does not.
  SchedulerState& s = ext_->Scheduler;
  // Main streams run on channels 2 and 3 (0x0C), and channel 3 already has a restart pending
  // (0x08). Sub streams run on channels 2 and 5 (0x24), with none pending.
  InterlockedExchange(&s.Main.Enabled, 0x0C);
  InterlockedExchange(&s.Main.Restart, 0x08);
  InterlockedExchange(&s.Sub.Enabled, 0x24);
  InterlockedExchange(&s.Sub.Restart, 0);
  Take();
  EXPECT_TRUE(InterlockedRead(&ext_->Ring.Overflow));
  Take();
  EXPECT_FALSE(InterlockedRead(&ext_->Ring.Overflow));
  // Ending the overflow sets a restart for all channels. KeepRate becomes the running streams
  // minus those already pending: main 0x0C without 0x08 gives 0x04; sub keeps 0x24.
  EXPECT_EQ(InterlockedRead(&s.Main.Restart), static_cast<LONG>(kAllChannels));
  EXPECT_EQ(InterlockedRead(&s.Sub.Restart), static_cast<LONG>(kAllChannels));
  EXPECT_EQ(InterlockedRead(&s.Main.KeepRate), 0x04);
  EXPECT_EQ(InterlockedRead(&s.Sub.KeepRate), 0x24);

  // A configuration restart gives its channel a fresh rate control; START
  // gives every channel one.
  MarkStreamRestart(2, kStreamSub, ext_);
  // Restarting channel 2's sub stream clears bit 2 of the sub KeepRate only: 0x24 becomes 0x20,
  // and the main stream's 0x04 stays.
  EXPECT_EQ(InterlockedRead(&s.Sub.KeepRate), 0x20);
  EXPECT_EQ(InterlockedRead(&s.Main.KeepRate), 0x04);
  ResetStreamsForStart(ext_);
  EXPECT_EQ(InterlockedRead(&s.Main.KeepRate), 0);
  EXPECT_EQ(InterlockedRead(&s.Sub.KeepRate), 0);
}

// An Overflow left set from before must not outlive START: ResetStreamsForStart clears it along
// with WrittenCount.
TEST_F(StreamRingTest, StartClearsAnOverflowLeftFromBefore) {
  InterlockedExchange(&ext_->Ring.Overflow, 1);
  ResetStreamsForStart(ext_);
  EXPECT_FALSE(InterlockedRead(&ext_->Ring.Overflow));
  EXPECT_EQ(ext_->Ring.WrittenCount, 0u);
}

// Inside a slice, a byte of 3 is inserted after two zero bytes when a byte of 3 or less follows.
// For example, 00 00 00 00 01 becomes 00 00 03 00 00 03 01: 8 + 7 = 15 bytes, stored as 16.
TEST_F(StreamRingTest, SlicePayloadsGoThroughEmulationPreventionAndEndInThreeZeroBytes) {
  struct Case {
    Bytes payload;
    Bytes unitAfterHeader;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 1}, {0, 0, 3, 0, 0, 3, 1}},
      {{9, 0, 0, 2}, {9, 0, 0, 3, 2}},
      {{0, 0, 4, 0, 0, 3}, {0, 0, 4, 0, 0, 3, 3}},
  };
  for (const Case& c : cases) {
    const ULONG length = Write(0, kSliceStart, c.payload);
    zorv::test::StreamUnit u = Take();
    Bytes expected = kSliceStart;
    expected.insert(expected.end(), c.unitAfterHeader.begin(), c.unitAfterHeader.end());
    EXPECT_EQ(length, (expected.size() + 3) / 4 * 4);
    EXPECT_EQ(u.record.Length, length);
    EXPECT_EQ(Bytes(u.bytes.begin(), u.bytes.begin() + expected.size()), expected);
  }
  // 10 bytes: length 12, and the three bytes after the unit are zero.
  EXPECT_EQ(Write(0, kSliceStart, {0x11, 0x22}), 12u);
  zorv::test::StreamUnit u = Take();
  // Reads through the record's UserAddress, the ring as mapped for the caller, rather than through
  // the bytes Take copied.
  const auto* after = reinterpret_cast<const uint8_t*>(uintptr_t{u.record.UserAddress}) + 10;
  EXPECT_EQ(Bytes(after, after + 3), Bytes(3, 0));
}

// The encoder's last word ends in zero bytes after the slice's stop bit: they
// stay as they are (trailing zeros of the byte stream), where emulation
// prevention would put "00 00 03 00" into the slice's RBSP after its stop bit.
TEST_F(StreamRingTest, ZeroBytesAfterASlicesLastNonZeroByteAreNotEscaped) {
  struct Case {
    Bytes header;
    Bytes payload;
    Bytes unit;
  };
  // A header whose stop bit is in 0xE0 and whose last two bytes are zero. The cases show which
  // zeros may follow it unescaped.
  const Bytes zeroEndedHeader = {0, 0, 0, 1, 0x21, 0xE0, 0, 0};
  const Case cases[] = {
      {kSliceStart, {0x80, 0, 0, 0, 0}, {0, 0, 0, 1, 0x21, 0x9A, 0x55, 0x10, 0x80, 0, 0, 0, 0}},
      {kSliceStart, {0x35, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0x21, 0x9A, 0x55, 0x10, 0x35, 0, 0, 3, 1, 0, 0, 0}},
      {kSliceStart, {0, 0, 0, 0x80, 0, 0, 0}, {0, 0, 0, 1, 0x21, 0x9A, 0x55, 0x10, 0, 0, 3, 0, 0x80, 0, 0, 0}},
      // The stop bit in the header: its zeros and the payload's stay too.
      {zeroEndedHeader, {0, 0, 0, 0}, {0, 0, 0, 1, 0x21, 0xE0, 0, 0, 0, 0, 0, 0}},
      {zeroEndedHeader, {0, 0, 0x80, 0}, {0, 0, 0, 1, 0x21, 0xE0, 0, 0, 3, 0, 0, 0x80, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.payload));
    const ULONG length = Write(0, c.header, c.payload);
    const zorv::test::StreamUnit u = Take();
    EXPECT_EQ(length, (c.unit.size() + 3) / 4 * 4);
    EXPECT_EQ(u.record.Length, length);
    EXPECT_EQ(Bytes(u.bytes.begin(), u.bytes.begin() + c.unit.size()), c.unit);
  }
}

// A slice header whose last bytes are zeros, continued by an encoder word
// that starts with 00 0x: copied as it is, the join forms a start code.
TEST_F(StreamRingTest, AJoinOfHeaderZerosAndEncoderZerosGivesNoStartCode) {
  // Copied as it is, the header's trailing 00 00 followed by the payload's 00 01 would read 00 00
  // 00 01, a start code.
  const Bytes header = {0, 0, 0, 1, 0x21, 0xE0, 0x00, 0x00};
  const Bytes payload = {0x00, 0x01, 0x80, 0x00};
  Write(0, header, payload);
  const zorv::test::StreamUnit u = Take();
  // Scans from byte 4, past the unit's own start code, up to the 3 bytes before Length, and
  // requires that no 00 00 0x triple with x of 2 or less appears in the slice.
  for (size_t i = 4; i + 2 < u.record.Length - 3; ++i) {
    EXPECT_FALSE(u.bytes[i] == 0 && u.bytes[i + 1] == 0 && u.bytes[i + 2] <= 2) << "at " << i;
  }
  const Bytes expected = {0, 0, 0, 1, 0x21, 0xE0, 0, 0, 3, 0, 1, 0x80, 0};
  EXPECT_EQ(Bytes(u.bytes.begin(), u.bytes.begin() + expected.size()), expected);
}

// Puts 64 known bytes into chip memory at the slot for channel 5 and index b. It pokes b into
// register 0x210 at bit 12, sets input buffer 2 as the next one, and gives buffer 2's timing word
// 0xABC1234. The slice's record must carry the chip bytes and the low 16 bits 0x1234.
TEST_F(StreamRingTest, RecordsDescribeEachUnitWithTheChipDataOfItsFrame) {
  PUCHAR r = card_->Registers();
  cardmodel::CardModel& model = card_->Model();
  const ULONG channel = 5;
  const ULONG b = 3;
  uint8_t chip[64];
  for (int i = 0; i < 64; ++i) chip[i] = static_cast<uint8_t>(i * 3 + 1);
  model.WriteChipMemory(0x7C0000 + 64 * (4 * channel + b), chip, sizeof chip);
  model.Poke(0x210, b << 12 | 2);
  ext_->Stats[channel].Word[stats::kNextInputBuffer] = 2;
  model.Poke(0xC00 + 16 * channel + 4 * 2, 0xABC1234);
  ext_->Stats[channel].Word[stats::kSequence] = 41;
  ext_->Stats[channel].Word[stats::kMainFramesWritten] = 17;

  const ULONG length = Write(channel, kSliceStart, Bytes(20, 9), kUnitISlice, kStreamFieldSub, 4321);
  const zorv::test::StreamUnit slice = Take();
  const ZORV_STREAM_RECORD& s = slice.record;
  EXPECT_EQ(s.TypeAndStream, 0x10u << 16 | kDataVideo);
  EXPECT_EQ(s.Kind >> 16, kUnitISlice);
  // Size packs the height into the high 16 bits and the width into the low 16 bits: 288 << 16 |
  // 352.
  EXPECT_EQ(s.Size, 288u << 16 | 352);
  EXPECT_EQ(s.Sequence, 41u);
  EXPECT_EQ(s.Milliseconds, 4321u);
  EXPECT_EQ(s.ChipTime, 0x1234u);
  EXPECT_EQ(s.Length, length);
  EXPECT_EQ(s.Channel, channel);
  EXPECT_EQ(std::memcmp(s.ChipData, chip, sizeof chip), 0);
  const uintptr_t base = reinterpret_cast<uintptr_t>(ext_->StreamRingBlockUser);
  EXPECT_GE(s.UserAddress, base);
  EXPECT_LT(s.UserAddress, base + kRingDataBytes);
  EXPECT_EQ(Bytes(slice.bytes.begin(), slice.bytes.begin() + 8), kSliceStart);
  // The slice took sequence number 41, so the channel's counter now reads 42.
  EXPECT_EQ(ext_->Stats[channel].Word[stats::kSequence], 42u);
  EXPECT_EQ(ReadRegister(r, 0x30) & 0xC000, 0xC000u) << "read through the transfer block";

  // A motion-vector map: 4 bytes a macroblock behind its prefix, numbered by
  // the main frames written so far.
  Bytes map(4 * 22 * 18);
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i);
  StreamRingWriteMotionVectors(channel, map.data(), 4400, ext_);
  const zorv::test::StreamUnit mv = Take();
  EXPECT_EQ(mv.record.TypeAndStream & 0xFFFF, kDataMotion);
  EXPECT_EQ(mv.record.Kind, 352u << 16);
  EXPECT_EQ(mv.record.Size & 0xFFFF, 288u);
  EXPECT_EQ(mv.record.Sequence, 17u);
  EXPECT_EQ(mv.record.Milliseconds, 4400u);
  EXPECT_EQ(mv.record.Length, 4 + map.size());
  EXPECT_EQ(Bytes(mv.bytes.begin(), mv.bytes.begin() + 4), Bytes({0, 0, 1, 0x7B}));
  EXPECT_EQ(Bytes(mv.bytes.begin() + 4, mv.bytes.end()), map);
  EXPECT_EQ(ext_->Stats[channel].Word[stats::kSequence], 42u) << "a map takes no sequence number";

  // A parameter set, time 0; with the transfer block hung the chip data stays
  // as the slot held it (nothing yet).
  model.SetStall(cardmodel::Stall::kTransferBlock, true);
  uint8_t sps[kHeaderBufferBytes] = {};
  // WriteSps returns bits. They are rounded up to 32-bit words and then turned into bytes; for
  // example, 100 bits make 4 words, or 16 bytes.
  const ULONG spsBytes = (WriteSps(sps, 352, 288) + 31) / 32 * 4;
  StreamRingWriteFrame(channel, spsBytes, sps, 0, nullptr, kUnitSps, kStreamFieldMain, 0, ext_);
  model.SetStall(cardmodel::Stall::kTransferBlock, false);
  const zorv::test::StreamUnit ps = Take();
  EXPECT_EQ(ps.record.Kind >> 16, kUnitSps);
  EXPECT_EQ(ps.record.Milliseconds, 0u);
  EXPECT_EQ(ps.record.Length, spsBytes);
  // A parameter set is copied byte for byte, with no emulation prevention.
  EXPECT_EQ(Bytes(ps.bytes.begin(), ps.bytes.end()), Bytes(sps, sps + spsBytes)) << "copied as it is";
  EXPECT_EQ(Bytes(ps.record.ChipData, ps.record.ChipData + 16), Bytes(16, 0));
}

// Each slice is 8 + 30 = 38 bytes, stored as 40. Writes come every 40 ms; the window closes at the
// first write more than 10,000 ms after its start. That is t = 11,040, after 252 slices in all.
TEST_F(StreamRingTest, StatisticsWindowsOfAtLeastTenSecondsGiveBitAndFrameRates) {
  const ULONG channel = 2;
  const ULONG* s = ext_->Stats[channel].Word;
  // 40-byte slices every 40 ms from t = 1000: the first starts the window.
  ULONG t = 1000;
  Write(channel, kSliceStart, Bytes(30, 1), kUnitISlice, kStreamFieldMain, t);
  const ULONG unit = 40;
  EXPECT_EQ(s[stats::kMainWindowStart], 1000u);
  EXPECT_EQ(s[stats::kMainWindowBytes], unit);
  EXPECT_EQ(s[stats::kMainWindowUnits], 0u);
  WriteParameterSet(channel);  // parameter sets do not count
  int slices = 1;
  while (t - 1000 <= 10000) {
    t += 40;
    Write(channel, kSliceStart, Bytes(30, 1), kUnitPSlice, kStreamFieldMain, t);
    ++slices;
    if (t - 1000 <= 10000) {
      EXPECT_EQ(s[stats::kMainBitRateResult], 0u) << "not before 10 s have passed";
    }
  }
  const ULONG elapsed = t - 1000;  // 10,040 ms, 251 slices counted after the first
  // Bit rate: 40 × 252 × 8000 / 10,040 gives 8031. Frame rate: 250 × 256,000 / 10,040 gives 6374.
  EXPECT_EQ(s[stats::kMainBitRateResult], uint64_t{unit} * slices * 8000 / elapsed);
  EXPECT_EQ(s[stats::kMainFrameRateResult], uint64_t(slices - 2) * 256000 / elapsed);
  EXPECT_EQ(s[stats::kMainWindowLength], elapsed);
  EXPECT_EQ(s[stats::kMainLastWindowUnits], static_cast<ULONG>(slices - 1));
  EXPECT_EQ(s[stats::kMainWindowBytes], 0u);
  EXPECT_EQ(s[stats::kMainWindowUnits], 0u);
  EXPECT_EQ(s[stats::kSubWindowBytes], 0u) << "the sub stream keeps its own window";
  Write(channel, kSliceStart, Bytes(30, 1), kUnitPSlice, kStreamFieldSub, t);
  // The sub stream's first write opens its own window at t = 11,040, apart from the main stream's.
  EXPECT_EQ(s[stats::kSubWindowStart], t);
}

// A second WAIT_STREAM cancels the first with 0 bytes and stays parked. The slice written on
// channel 7 then completes it with a 100-byte record, and the ring's ReadCount becomes 1.
TEST_F(StreamRingTest, TwoWaitStreamRequestsInARowCancelTheFirst) {
  kernel::PendingControl first = card_->handle->ControlAsync(IOCTL_ZORV_WAIT_STREAM, nullptr, 0, 100);
  kernel::PendingControl second = card_->handle->ControlAsync(IOCTL_ZORV_WAIT_STREAM, nullptr, 0, 100);
  ASSERT_TRUE(first.Wait(5000));
  EXPECT_EQ(first.Status(), STATUS_CANCELLED);
  EXPECT_EQ(first.BytesReturned(), 0u);
  EXPECT_FALSE(second.Completed());
  Write(7, kSliceStart, Bytes(12, 3));
  ASSERT_TRUE(second.Wait(5000));
  EXPECT_EQ(second.Status(), STATUS_SUCCESS);
  ASSERT_EQ(second.BytesReturned(), 100u);
  EXPECT_EQ(zorv::test::ParseStreamRecord(second.Output().data()).Channel, 7u);
  EXPECT_EQ(ext_->Ring.ReadCount, 1u);
}

// An output length of 99 is refused, and so is a cleared Started flag even when a record is
// waiting. Only with Started set does the waiting record come back.
TEST_F(StreamRingTest, WaitStreamNeedsItsLengthAndTheStartedFlag) {
  ULONG bytes = 1;
  EXPECT_EQ(Send(IOCTL_ZORV_WAIT_STREAM, nullptr, 0, 99, &bytes), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(bytes, 0u);
  InterlockedExchange(&ext_->Started, 0);
  WriteParameterSet();
  EXPECT_EQ(Send(IOCTL_ZORV_WAIT_STREAM, nullptr, 0, 100, &bytes), STATUS_INVALID_PARAMETER);
  InterlockedExchange(&ext_->Started, 1);
  EXPECT_EQ(Send(IOCTL_ZORV_WAIT_STREAM, nullptr, 0, 100, &bytes), STATUS_SUCCESS) << "a record waits";
  EXPECT_EQ(bytes, 100u);
}

// For each of the 27 table entries, input and output lengths are sent one byte short. Only entries
// with a fixed length are shortened; START and STOP, which accept any length on both sides, are
// skipped.
TEST_F(StreamRingTest, EveryControlOfTheTableRefusesALengthOneByteShort) {
  size_t count = 0;
  const ControlEntry* entries = ControlEntries(&count);
  ASSERT_EQ(count, 27u);
  for (size_t i = 0; i < count; ++i) {
    const ControlEntry& e = entries[i];
    if (e.inputLength == kAnyLength && e.outputLength == kAnyLength) continue;  // START, STOP
    const ULONG in = e.inputLength == kAnyLength ? 0 : e.inputLength - 1;
    const ULONG out = e.outputLength == kAnyLength ? 0 : e.outputLength - 1;
    // The input buffer is allocated one byte longer than the length passed, so its data pointer is
    // valid even when the length passed is 0.
    Bytes input(in + 1, 0);
    ULONG bytes = 1;
    EXPECT_EQ(Send(e.code, input.data(), in, out, &bytes), STATUS_INVALID_PARAMETER) << std::hex << e.code;
    EXPECT_EQ(bytes, 0u);
  }
  ULONG bytes = 1;
  // An unassigned control code is refused with STATUS_INVALID_DEVICE_REQUEST and leaves Pause at
  // 0.
  EXPECT_EQ(Send(0x80006034, nullptr, 0, 0, &bytes), STATUS_INVALID_DEVICE_REQUEST) << "not assigned";
  EXPECT_EQ(ext_->Scheduler.Pause, 0);
}

// Only the second 32-bit word sets Pause. The 0xFFFFFFFF in the first word and the 1 in the first
// word of resume change nothing.
TEST_F(StreamRingTest, SetPauseTakesTheSecondWordOfItsInput) {
  const uint32_t input[2] = {0xFFFFFFFF, 1};
  ULONG bytes = 1;
  EXPECT_EQ(Send(IOCTL_ZORV_SET_PAUSE, input, 8, 0, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(InterlockedRead(&ext_->Scheduler.Pause), 1);
  const uint32_t resume[2] = {1, 0};
  EXPECT_EQ(Send(IOCTL_ZORV_SET_PAUSE, resume, 8, 16, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(InterlockedRead(&ext_->Scheduler.Pause), 0);
}

}  // namespace
}  // namespace capdrv::testing
