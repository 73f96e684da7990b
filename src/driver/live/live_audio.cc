// Live audio: each finished slot is counted and checked, goes to a waiting
// WAIT_LIVE request (or waits for the next one) and into the stream ring as
// an audio unit, as the channel's masks say; the slot is released at once
// unless its record waits for a reader.
#include <cstring>

#include "driver/chip_access.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/parked_requests.h"
#include "driver/stream_ring/stream_ring.h"
#include "driver/user_address.h"
#include "zorv_le.h"

namespace capdrv {

namespace {

constexpr ULONG kCheckedWords = 96;
constexpr ULONG kCheckWordOffset = 504;
constexpr UCHAR kAudioPrefix[4] = {0, 0, 1, 0x78};

bool CheckWordMatches(const UCHAR* slot) {
  ULONG x = 0;
  for (ULONG i = 0; i < kCheckedWords; ++i) x ^= zorv::LoadLE32(slot + 4 * i);
  return x == zorv::LoadLE32(slot + kCheckWordOffset);
}

bool InMask(volatile LONG* mask, ULONG c) { return (InterlockedRead(mask) >> c) & 1; }

void ChangeMask(volatile LONG* mask, ULONG c, bool on) {
  if (on) InterlockedOr(mask, 1 << c);
  else InterlockedAnd(mask, ~(1 << c));
}

// The slot as an audio unit, with the buffer counts; under the stream-ring
// lock, which also guards the channel's counters against START.
void WriteAudioUnit(ULONG c, ULONG length, const UCHAR* slot, bool inStream, ULONG sampleRate, ULONG chipTime,
                    ULONG ms, DEVICE_EXTENSION* ext) {
  const bool matches = CheckWordMatches(slot);  // before the lock: it reads the slot only
  KIRQL old;
  KeAcquireSpinLock(&ext->StreamRingLock, &old);
  ZORV_CHANNEL_STATS& st = ext->Stats[c];
  ++st.Word[stats::kAudioBuffers];
  if (!matches) ++st.Word[stats::kAudioCheckMismatches];
  if (inStream) {
    const ULONG unitLength = sizeof kAudioPrefix + length;
    ULONG start = 0;
    const LONG offset = StreamRingAllocate(&start, unitLength, ext);
    if (offset < 0) {
      ++st.Word[stats::kUnitsDropped];  // audio never stops the encoder
    } else {
      StreamRing& r = ext->Ring;
      PUCHAR unit = ext->StreamRingBlock + offset;
      std::memcpy(unit, kAudioPrefix, sizeof kAudioPrefix);
      std::memcpy(unit + sizeof kAudioPrefix, slot, length);
      StreamRingSlot& s = r.Slots[r.WrittenCount % kRingSlots];
      ZORV_STREAM_RECORD& rec = s.Record;
      rec.TypeAndStream = kDataAudio;
      rec.Kind = kLiveSourceAudio | (sampleRate & 0xFFFF) << 16;
      rec.Sequence = st.Word[stats::kSequence]++;
      rec.Milliseconds = ms;
      rec.ChipTime = chipTime;
      rec.Length = unitLength;
      void* base = InterlockedCompareExchangePointer(&ext->StreamRingBlockUser, nullptr, nullptr);
      rec.UserAddress = base ? UserAddressOf(base) + static_cast<ULONG>(offset) : 0;
      rec.Channel = c;
      s.StartPosition = start;
      ++r.WrittenCount;
      ++st.Word[stats::kAudioUnits];
    }
    HandOverToWaitingReader(ext);
  }
  KeReleaseSpinLock(&ext->StreamRingLock, old);
}

}  // namespace

void OnAudioBuffer(ULONG c, ULONG length, PUCHAR slot, void* slotUser, ULONG ms, DEVICE_EXTENSION* ext) {
  if (c >= static_cast<ULONG>(kChannels) || !slot || length > kAudioSlotBytes) return;
  const ULONG chipTime = ReadChipTime(ext->Registers);
  KIRQL old;
  KeAcquireSpinLock(&ext->ConfigLock, &old);
  const bool live = InMask(&ext->Live.LiveAudio, c);
  const bool inStream = InMask(&ext->Live.InStreamAudio, c);
  const ULONG sampleRate = ext->VideoInput[c].SampleRate;
  KeReleaseSpinLock(&ext->ConfigLock, old);

  // The slot is read (checked, copied into the ring) before its record is
  // handed out: WAIT_LIVE's release pulse may free it from then on.
  WriteAudioUnit(c, length, slot, inStream, sampleRate, chipTime, ms, ext);

  // The record, and the ready bit when no request takes it, change under the
  // configuration lock that WAIT_LIVE's copy takes too.
  IRP* waiting = nullptr;
  bool superseded = false;
  KeAcquireSpinLock(&ext->ConfigLock, &old);
  if (live) {
    superseded = InMask(&ext->Live.LiveAudioReady, c);
    ZORV_LIVE_RECORD& record = ext->Live.Audio[c];
    record.Milliseconds = ms;
    ++record.Count;
    record.ChipTime = chipTime;
    record.UserAddress = UserAddressOf(slotUser);
    record.Length = length;
    waiting = HandOverLiveRecord(c, kLiveKindAudio, ext);
  }
  // A record that waits for its reader keeps its slot; WAIT_LIVE releases it.
  // But a channel whose audio goes into the stream too holds no more than
  // that: once a newer record replaces one still unread, the slots are
  // released, or with both held the chip would write no more of its audio.
  if (!live || waiting || (superseded && inStream)) ReleaseAudioSlots(ext->Registers);
  KeReleaseSpinLock(&ext->ConfigLock, old);
  if (waiting) CompleteParkedRequest(ext, waiting, STATUS_SUCCESS, kLiveRecordBytes);
}

void UpdateChannelDataMasks(DEVICE_EXTENSION* ext, ULONG c) {
  if (c >= static_cast<ULONG>(kChannels)) return;
  const ZORV_PREVIEW_CONFIG& preview = ext->PreviewConfig[c];
  const bool live = preview.Enabled && preview.DeliveryMode >= 2;
  auto streamAudio = [](const ZORV_ENCODER_CONFIG& s) { return s.Enable && s.AudioMode >= 2; };
  const bool inStream = streamAudio(ext->MainConfig[c]) || streamAudio(ext->SubConfig[c]);
  ChangeMask(&ext->Live.LiveAudio, c, live);
  ChangeMask(&ext->Live.InStreamAudio, c, inStream);
  SetAudioChannelEnable(ext->Registers, c, ext->Stats[c].Word[stats::kAudioEnable] != 0);
  SetAudioInterruptEnable(c, live || inStream, ext);
}

}  // namespace capdrv
