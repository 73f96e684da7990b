#include "driver/scheduler/start_frame.h"

#include <cstring>

#include "driver/encoder/encoder_registers.h"
#include "driver/h264/header_writer.h"
#include "driver/picture_tables.h"
#include "driver/scheduler/scheduler.h"
#include "driver/stream_ring/stream_ring.h"
#include "driver/time_base.h"

namespace capdrv {

namespace {

constexpr ULONG kFlagSmall = 0x830;
constexpr ULONG kFlagLarge = 0x320;

// The encoder's resolution flag.
ULONG ResolutionFlag(ULONG channel, const StreamSide& side, DEVICE_EXTENSION* ext) {
  const ULONG code = side.config[channel].Resolution;
  // Main: codes 0 and 1 are small, others large. Sub: 0 is small, 1 is large only when the main
  // stream's code is 3, and others are large.
  if (!side.IsSub()) return code <= 1 ? kFlagSmall : kFlagLarge;
  if (code == 0) return kFlagSmall;
  if (code == 1) return ext->MainConfig[channel].Resolution == 3 ? kFlagLarge : kFlagSmall;
  return kFlagLarge;
}

// Decrements a countdown; true (and reloaded) when it ran out.
bool CountDown(ULONG& countdown, ULONG reload) {
  // The test is signed, so a zeroed countdown wraps to -1 and runs out at once. With reload N it
  // runs out on every N-th call, and with 0 or 1 on every call.
  if (static_cast<LONG>(--countdown) > 0) return false;
  countdown = reload;
  return true;
}

// idr_pic_id: two IDR pictures in a row in the ring must differ in it; 1 is
// the usual value.
ULONG IdrPicId(ULONG channel, const StreamSide& side, DEVICE_EXTENSION* ext) {
  const SchedulerState& s = ext->Scheduler;
  // Example: if the last picture written was an IDR with id 1, this one takes 0.
  return s.LastWrittenWasIdr[channel][side.stream] ? s.LastIdrPicId[channel][side.stream] ^ 1u : kUsualIdrPicId;
}

void WriteOneSet(ULONG channel, const StreamSide& side, int copy, ULONG bits, ULONG kind, DEVICE_EXTENSION* ext) {
  ParameterSetCopy& set = ext->ParameterSets[channel][copy];
  // Rounded up to whole words (61 bits give 8 bytes), so the zeroed bytes past the last bit go
  // into the ring too.
  set.Length = (bits + 31) / 32 * 4;
  StreamRingWriteFrame(channel, set.Length, set.Bytes, 0, nullptr, kind, side.streamField, 0, ext);
}

}  // namespace

void WriteParameterSets(ULONG channel, const StreamSide& side, DEVICE_EXTENSION* ext) {
  ParameterSetCopy& sps = ext->ParameterSets[channel][side.sps];
  std::memset(sps.Bytes, 0, sizeof sps.Bytes);
  WriteOneSet(channel, side, side.sps, WriteSps(sps.Bytes, ext->Scheduler.Width, ext->Scheduler.Height),
              kUnitSps, ext);
  ParameterSetCopy& pps = ext->ParameterSets[channel][side.pps];
  std::memset(pps.Bytes, 0, sizeof pps.Bytes);
  // The PPS carries the stream's ppsQp, and slice headers code their QP relative to it.
  const auto qp = static_cast<int32_t>(Stat(ext, channel, side.ppsQp));
  WriteOneSet(channel, side, side.pps, WritePps(pps.Bytes, qp), kUnitPps, ext);
}

void StartFrame(ULONG c, const StreamSide& side, DEVICE_EXTENSION* ext) {
  SchedulerState& s = ext->Scheduler;
  const ZORV_ENCODER_CONFIG& cfg = side.config[c];
  RateState* rs = &side.rate[c];
  if (CountDown(Stat(ext, c, side.headerCountdown), cfg.HeaderInterval)) {
    // Set before the sets are written, so a new PPS always carries QpI.
    Stat(ext, c, side.ppsQp) = cfg.QpI;
    WriteParameterSets(c, side, ext);
  }
  const bool intra = CountDown(Stat(ext, c, side.gopCountdown), cfg.GopLength);
  ULONG qp = intra ? cfg.QpI : cfg.QpP;
  rate::Word(rs, rate::kPictureKind) = intra ? 0 : 1;
  if (intra) rate::Word(rs, rate::kFrameNum) = 0;

  const bool rateControl = cfg.RateControlMode != kNoRateControl;
  if (rateControl || side.IsSub()) {
    const ULONG now = GetMilliseconds();
    ULONG& previous = s.PreviousFrameStart[c][side.stream];
    // The unsigned difference stays correct across a wrap of the millisecond count.
    const ULONG interval = now - previous;
    previous = now;
    if (rateControl) {
      rate::Word(rs, rate::kIntervalMs) = interval;
      if (!side.IsSub()) rate::Word(rs, rate::kChannel) = c;
      if (cfg.RateControlMode == kExtendedRateControl) rate::UpdateExt(rs);
      else rate::Update(rs);
      qp = rate::Word(rs, rate::kQp);
    }
  }
  if (qp > kMaxQp) qp = kMaxQp;  // as the encoder is programmed

  const ULONG standard = ext->VideoInput[c].Standard;
  const PictureSize main = PictureSizeFor(standard, ext->MainConfig[c].Resolution);
  const ULONG mainEnable = ext->MainConfig[c].Enable;
  if (side.IsSub()) {
    // The sub stream is scaled from the main picture size down to its own size; the main stream
    // passes no target and flag 0.
    SetupScaler(ext->Registers, main.width, main.height, s.Width, s.Height, 1, c, mainEnable);
  } else {
    SetupScaler(ext->Registers, main.width, main.height, 0, 0, 0, c, mainEnable);
  }

  std::memset(s.SliceHeader, 0, sizeof s.SliceHeader);
  const ULONG frameNum = rate::Word(rs, rate::kFrameNum);
  s.SliceKind = intra ? kUnitISlice : kUnitPSlice;
  s.IdrPicId = intra ? IdrPicId(c, side, ext) : 0;
  // Returns the header length in bits; after the encode, its last partial word is merged with the
  // encoder's first output word.
  s.SliceHeaderBits = WriteSliceHeader(s.SliceHeader, frameNum, 2 * frameNum,
                                       static_cast<int32_t>(qp) - static_cast<int32_t>(Stat(ext, c, side.ppsQp)),
                                       s.SliceKind, intra ? 1 : 0, s.IdrPicId);

  ULONG& toggle = Stat(ext, c, side.referenceToggle);
  const ULONG reference = toggle;
  // Unsigned arithmetic: 0 - 1 wraps to an odd value, so the toggle alternates 0 and 1. The buffer
  // reconstructed now becomes the next picture's reference.
  toggle = (reference - 1) % 2;
  EncodeFrame frame{};
  frame.channel = c;
  frame.inputBuffer = Stat(ext, c, stats::kNextInputBuffer);
  frame.referenceBuffer = reference + side.bufferBase;
  frame.reconstructionBuffer = toggle + side.bufferBase;
  // Macroblock counts; for example, a width of 704 gives 44.
  frame.widthMbs = s.Width / 16;
  frame.heightMbs = s.Height / 16;
  // The header's bits in its last partial word; for example, 45 bits give 13.
  frame.headerBits = s.SliceHeaderBits % 32;
  frame.qp = qp;
  frame.sliceKind = s.SliceKind;
  frame.option15 = cfg.Option15;
  frame.resolutionFlag = ResolutionFlag(c, side, ext);
  frame.sub = side.IsSub() ? 1 : 0;
  ProgramEncoderFrame(ext->Registers, ext->RegisterShadow, frame);
}

void StartMainFrame(ULONG channel, DEVICE_EXTENSION* ext) { StartFrame(channel % kChannels, MainSide(ext), ext); }
void StartSubFrame(ULONG channel, DEVICE_EXTENSION* ext) { StartFrame(channel % kChannels, SubSide(ext), ext); }
void WriteMainParameterSets(ULONG channel, DEVICE_EXTENSION* ext) {
  WriteParameterSets(channel % kChannels, MainSide(ext), ext);
}
void WriteSubParameterSets(ULONG channel, DEVICE_EXTENSION* ext) {
  WriteParameterSets(channel % kChannels, SubSide(ext), ext);
}

}  // namespace capdrv
