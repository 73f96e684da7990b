#include "driver/stream_ring/stream_ring.h"

#include <cstring>

#include "driver/chip_access.h"
#include "driver/h264/emulation_prevention.h"
#include "driver/parked_requests.h"
#include "driver/requests.h"
#include "zorv_le.h"

namespace capdrv {

namespace {

constexpr ULONG kRegInputChipTimes = 0xC00;
constexpr ULONG kStartAndNalHeader = 5;
constexpr UCHAR kMotionPrefix[4] = {0, 0, 1, 0x7B};

ULONG LowHalf(ULONG v) { return v & 0xFFFF; }
ULONG HighHalf(ULONG v) { return v & 0xFFFF0000u; }
ULONG Halves(ULONG low, ULONG high) { return LowHalf(low) | high << 16; }

// The records' room test: a reservation ending at writePosition stands.
bool Stands(const StreamRing& r, ULONG writePosition) {
  return static_cast<LONG>(r.ReadPosition + kRingDataBytes - writePosition) > 0 &&
         r.WrittenCount - r.ReadCount < kRingMostUnread;
}

// The unit's user address in the mapped stream ring block (0 while no client
// has it mapped; cleanup forgets it at any time).
ULONG UserAddress(DEVICE_EXTENSION* ext, LONG offset) {
  void* base = InterlockedCompareExchangePointer(&ext->StreamRingBlockUser, nullptr, nullptr);
  return base ? static_cast<ULONG>(reinterpret_cast<uintptr_t>(base)) + static_cast<ULONG>(offset) : 0;
}

// The bytes up to the last non-zero one: the zeros after it stand as
// trailing zeros of the byte stream and are copied as they are, since
// emulation prevention would turn them into "00 00 03 00" inside the NAL unit.
size_t WithoutTrailingZeros(const UCHAR* data, size_t length) {
  while (length > 0 && data[length - 1] == 0) --length;
  return length;
}

// A slice's header words may end in zeros that its payload continues: the
// start code and NAL header byte are copied, the rest of the header and the
// payload go through emulation prevention as one run up to its last non-zero
// byte, so that no start code forms across the join. A parameter set is
// copied as it is. Writes straight into the ring, one pass over the bytes.
size_t CopyUnit(PUCHAR to, const UCHAR* header, ULONG headerLength, const UCHAR* payload, ULONG payloadLength,
                ULONG kind) {
  if (kind != kUnitISlice && kind != kUnitPSlice) {
    std::memcpy(to, header, headerLength);
    return headerLength + InsertEmulationPrevention(to + headerLength, payload, payloadLength);
  }
  const ULONG kept = headerLength < kStartAndNalHeader ? headerLength : kStartAndNalHeader;
  std::memcpy(to, header, kept);
  const size_t payloadRun = WithoutTrailingZeros(payload, payloadLength);
  const size_t headerRun = payloadRun > 0 ? headerLength - kept : WithoutTrailingZeros(header + kept, headerLength - kept);
  size_t n = kept + InsertEmulationPrevention(to + kept, header + kept, headerRun);
  std::memset(to + n, 0, headerLength - kept - headerRun);
  n += headerLength - kept - headerRun;
  const unsigned zeros = TrailingZeroBytes(to + kept, n - kept);
  n += InsertEmulationPrevention(to + n, payload, payloadRun, zeros);
  std::memset(to + n, 0, payloadLength - payloadRun);
  return n + payloadLength - payloadRun;
}

void DropUnit(DEVICE_EXTENSION* ext, ULONG channel) {
  InterlockedExchange(&ext->Ring.Overflow, 1);
  ++ext->Stats[channel].Word[stats::kUnitsDropped];
}

}  // namespace

LONG StreamRingAllocate(ULONG* start, ULONG size, DEVICE_EXTENSION* ext) {
  StreamRing& r = ext->Ring;
  const ULONG offset = r.WritePosition % kRingDataBytes;
  const ULONG room = kRingDataBytes - offset;
  // A unit never crosses the end of the area: the rest of it is skipped.
  const ULONG unitStart = size <= room ? r.WritePosition : r.WritePosition + room;
  const ULONG end = unitStart + size;
  if (!Stands(r, end)) return -1;
  r.WritePosition = end;
  *start = unitStart;
  return size <= room ? static_cast<LONG>(offset) : 0;
}

void StreamRingFetch(ULONG slot, IRP* irp, DEVICE_EXTENSION* ext) {
  StreamRing& r = ext->Ring;
  const StreamRingSlot& s = r.Slots[slot % kRingSlots];
  const auto* words = reinterpret_cast<const ULONG*>(&s.Record);
  auto* out = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  for (int i = 0; i < kStreamRecordWords; ++i) zorv::StoreLE32(out + 4 * i, words[i]);
  irp->IoStatus.Information = sizeof(ZORV_STREAM_RECORD);
  r.ReadPosition = s.StartPosition;
  if (InterlockedRead(&r.Overflow) && Stands(r, r.WritePosition)) {
    // Every channel starts again with its parameter sets and an IDR picture.
    // A stream that runs keeps its rate control; one switched on later, or
    // with a restart of its own pending, starts its rate control afresh.
    InterlockedExchange(&r.Overflow, 0);
    SchedulerState& sch = ext->Scheduler;
    for (StreamMasks* m : {&sch.Main, &sch.Sub}) {
      InterlockedOr(&m->KeepRate, InterlockedRead(&m->Enabled) & ~InterlockedRead(&m->Restart));
      InterlockedOr(&m->Restart, kAllChannels);
    }
  }
}

void HandOverToWaitingReader(DEVICE_EXTENSION* ext) {
  StreamRing& r = ext->Ring;
  if (r.WrittenCount == r.ReadCount) return;
  IRP* irp = TakeParkedRequest(ext, kSlotStream);
  if (!irp) return;
  StreamRingFetch(r.ReadCount, irp, ext);
  ++r.ReadCount;
  CompleteParkedRequest(ext, irp, STATUS_SUCCESS, sizeof(ZORV_STREAM_RECORD));
}

ULONG StreamRingWriteFrame(ULONG channel, ULONG headerLength, const UCHAR* header, ULONG payloadLength,
                           const UCHAR* payload, ULONG kind, ULONG stream, ULONG ms, DEVICE_EXTENSION* ext) {
  channel %= kChannels;
  StreamRing& r = ext->Ring;
  // The chip's transfers take longer than the rest: done before the lock that
  // WAIT_STREAM and the audio writer wait for.
  ULONG chipData[16];
  const ULONG chipHalves = ReadFrameChipData(ext, channel, chipData);
  KIRQL old;
  KeAcquireSpinLock(&ext->StreamRingLock, &old);
  // Room for the worst expansion by emulation prevention, so the copy is one pass.
  const ULONG total = headerLength + payloadLength;
  ULONG start = 0;
  const LONG offset = StreamRingAllocate(&start, total + total / 2 + 1024, ext);
  ULONG length = 0;
  if (offset < 0) {
    DropUnit(ext, channel);
  } else {
    ZORV_CHANNEL_STATS& st = ext->Stats[channel];
    const ULONG input = st.Word[stats::kNextInputBuffer] % 4;
    // The card's next access after the chip data, as before; read before the
    // copy, which leaves the card's state cold in this processor's caches.
    const ULONG chipTime = LowHalf(ReadRegister(ext->Registers, kRegInputChipTimes + 16 * channel + 4 * input));
    PUCHAR unit = ext->StreamRingBlock + offset;
    const size_t copied = CopyUnit(unit, header, headerLength, payload, payloadLength, kind);
    std::memset(unit + copied, 0, 3);
    length = static_cast<ULONG>((copied + 3) & ~size_t{3});

    StreamRingSlot& slot = r.Slots[r.WrittenCount % kRingSlots];
    ZORV_STREAM_RECORD& rec = slot.Record;
    KeepChipDataHalves(chipData, chipHalves, rec.ChipData);
    const SchedulerState& sch = ext->Scheduler;
    rec.TypeAndStream = Halves(kDataVideo, stream);
    rec.Kind = LowHalf(rec.Kind) | kind << 16;
    rec.Size = Halves(sch.Width, sch.Height);
    rec.Sequence = st.Word[stats::kSequence]++;
    rec.Milliseconds = ms;
    rec.ChipTime = chipTime;
    rec.Length = length;
    rec.UserAddress = UserAddress(ext, offset);
    rec.Channel = channel;
    slot.StartPosition = start;
    ++r.WrittenCount;
    if (kind == kUnitISlice || kind == kUnitPSlice) CountSliceInStatistics(&st, stream, length, ms);
  }
  HandOverToWaitingReader(ext);
  KeReleaseSpinLock(&ext->StreamRingLock, old);
  return length;
}

void StreamRingWriteMotionVectors(ULONG channel, const UCHAR* area, ULONG ms, DEVICE_EXTENSION* ext) {
  channel %= kChannels;
  StreamRing& r = ext->Ring;
  KIRQL old;
  KeAcquireSpinLock(&ext->StreamRingLock, &old);
  const SchedulerState& sch = ext->Scheduler;
  const ULONG mapBytes = 4 * (sch.Width / 16) * (sch.Height / 16);
  const ULONG length = sizeof kMotionPrefix + mapBytes;
  ULONG start = 0;
  const LONG offset = StreamRingAllocate(&start, length, ext);
  if (offset < 0) {
    DropUnit(ext, channel);
  } else {
    PUCHAR unit = ext->StreamRingBlock + offset;
    std::memcpy(unit, kMotionPrefix, sizeof kMotionPrefix);
    std::memcpy(unit + sizeof kMotionPrefix, area, mapBytes);
    StreamRingSlot& slot = r.Slots[r.WrittenCount % kRingSlots];
    ZORV_STREAM_RECORD& rec = slot.Record;
    rec.TypeAndStream = HighHalf(rec.TypeAndStream) | kDataMotion;
    rec.Kind = sch.Width << 16;
    rec.Size = HighHalf(rec.Size) | LowHalf(sch.Height);
    rec.Sequence = ext->Stats[channel].Word[stats::kMainFramesWritten];
    rec.Milliseconds = ms;
    rec.Length = length;
    rec.UserAddress = UserAddress(ext, offset);
    rec.Channel = channel;
    slot.StartPosition = start;
    ++r.WrittenCount;
  }
  HandOverToWaitingReader(ext);
  KeReleaseSpinLock(&ext->StreamRingLock, old);
}

void StreamRingReset(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->StreamRingLock, &old);
  StreamRing& r = ext->Ring;
  r.WritePosition = r.ReadPosition = 0;
  r.WrittenCount = r.ReadCount = 0;
  // Cleared too: nothing else would end an overflow left from before without
  // in-stream audio, and no encode would start.
  InterlockedExchange(&r.Overflow, 0);
  KeReleaseSpinLock(&ext->StreamRingLock, old);
}

NTSTATUS WaitStream(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  StreamRing& r = ext->Ring;
  KIRQL old;
  KeAcquireSpinLock(&ext->StreamRingLock, &old);
  NTSTATUS status;
  if (r.WrittenCount != r.ReadCount) {
    StreamRingFetch(r.ReadCount, irp, ext);
    ++r.ReadCount;
    *information = sizeof(ZORV_STREAM_RECORD);
    status = STATUS_SUCCESS;
  } else {
    // Under the lock, so that a writer finds the request parked or has
    // already written the record this check sees.
    status = ParkRequest(ext, kSlotStream, irp, CancelWaitStream);
  }
  KeReleaseSpinLock(&ext->StreamRingLock, old);
  return status;
}

}  // namespace capdrv
