#include <optional>

#include "driver/chip_access.h"
#include "driver/encoder/encoder_registers.h"
#include "driver/interrupts/interrupts.h"
#include "driver/osd/osd_engine.h"
#include "driver/scheduler/scheduler.h"
#include "driver/scheduler/stream_side.h"
#include "driver/stream_ring/stream_ring.h"

namespace capdrv {

namespace {

constexpr ULONG kRegDoneFields = 0x10;
constexpr ULONG kRegDoneFieldsHigh = 0x4C;

ULONG LoadBE32(const UCHAR* p) {
  return ULONG{p[0]} << 24 | ULONG{p[1]} << 16 | ULONG{p[2]} << 8 | p[3];
}
void StoreBE32(UCHAR* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (24 - 8 * i));
}

// The encoder's first output word carries the slice header's last r bits as
// zeros and continues them: ORed into the header's word w. Returns the bytes
// of header to copy.
ULONG JoinHeader(SchedulerState& s, const UCHAR* encoderOutput) {
  const ULONG w = s.SliceHeaderBits / 32;
  const ULONG r = s.SliceHeaderBits % 32;
  const ULONG first = LoadBE32(encoderOutput) & (0xFFFFFFFFu >> r);
  UCHAR* word = s.SliceHeader + 4 * w;
  StoreBE32(word, LoadBE32(word) | first);
  return 4 * w + 4;
}

bool SubEncodesSamePicture(ULONG c, const StreamSide& side, DEVICE_EXTENSION* ext) {
  const SchedulerState& s = ext->Scheduler;
  const LONG bit = ChannelBit(c);
  return !side.IsSub() && (InterlockedRead(&s.Sub.Enabled) & bit) && (InterlockedRead(&s.Sub.Ready) & bit);
}

}  // namespace

void SetNextInputBuffer(ULONG c, DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  const ULONG fields = ReadRegister(r, kRegDoneFields) + ReadRegister(r, kRegDoneFieldsHigh) * 65536;
  Stat(ext, c, stats::kNextInputBuffer) = (((fields >> (2 * c)) & 3) + 1) % 4;
}

void OnEncodeDone(ULONG ms, DEVICE_EXTENSION* ext) {
  SchedulerState& s = ext->Scheduler;
  s.EncodeDoneTime = ms;
  // An event from before an encoder reset: the reset starts every stream again.
  if (InterlockedRead(&s.Resetting)) return;
  if (InterlockedExchange(&ext->ManualEncode, 0)) {  // the hand-started encode finished
    if (InterlockedExchange(&s.PortLayoutPending, 0)) ProgramEncoderPortLayout(&ext->EncoderLayout, ext);
    InterlockedExchange(&s.Busy, 0);
    return;
  }
  if (!InterlockedRead(&s.Busy)) return;  // no encode of the scheduler's runs
  const StreamSide side = SideOf(static_cast<ULONG>(InterlockedRead(&s.CurrentStream)), ext);
  const auto c = static_cast<ULONG>(InterlockedRead(side.currentChannel)) % kChannels;
  PUCHAR r = ext->Registers;
  WriteRegister(r, kRegOsdTable, kOsdDescriptorTable);
  UpdateOsd(ext, c, kStreamMain, ms);
  UpdateOsd(ext, c, kStreamSub, ms);

  const EncoderResult result = ReadEncoderResult(r);
  s.PayloadLength = ((result.bits + 32) / 32 * 4) & 0xFFFFF;
  const ZORV_ENCODER_CONFIG& cfg = side.config[c];
  RateState* rs = &side.rate[c];
  if (cfg.RateControlMode == kExtendedRateControl) {
    rate::UpdateParaExt(rs, result.bits, result.statisticA, result.statisticB);
  } else if (cfg.RateControlMode != kNoRateControl) {
    rate::UpdatePara(rs, result.bits, result.statisticA, result.statisticB);
  }
  if (!side.IsSub() && ext->MvConfig[c].Enable) {
    StreamRingWriteMotionVectors(c, ext->EncoderBuffer + kMotionVectorOffset, ms, ext);
  }

  const ULONG headerBytes = JoinHeader(s, ext->EncoderBuffer);
  const ULONG written = StreamRingWriteFrame(c, headerBytes, s.SliceHeader, s.PayloadLength - 4, ext->EncoderBuffer + 4,
                                             s.SliceKind, side.streamField, ms, ext);
  if (written) {
    ++rate::Word(rs, rate::kFrameNum);
    ++Stat(ext, c, side.framesWritten);
    s.LastWrittenWasIdr[c][side.stream] = s.SliceKind == kUnitISlice;
    s.LastIdrPicId[c][side.stream] = static_cast<UCHAR>(s.IdrPicId);
  }
  if (!SubEncodesSamePicture(c, side, ext)) {
    // The reads of the buffers done and filling, with no wait between them:
    // one run of the card, broken only for the rare port layout's programming.
    std::optional<RegisterRun> run(std::in_place, r);
    SetNextInputBuffer(c, ext);
    if (InterlockedExchange(&s.PortLayoutPending, 0)) {
      run.reset();
      ProgramEncoderPortLayout(&ext->EncoderLayout, ext);
      run.emplace(r);
    }
    FrameReadyPoll(r, ext);
  }
  InterlockedExchange(&s.Busy, 0);
  if ((InterlockedRead(&s.Main.Ready) | InterlockedRead(&s.Sub.Ready)) && !InterlockedRead(&ext->Ring.Overflow) &&
      !InterlockedRead(&s.Pause)) {
    KickEncoder(ext);
  }
}

}  // namespace capdrv
