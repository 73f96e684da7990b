// The encoder configuration requests: one channel's or several channels'
// main- or sub-stream settings, always with the encoder port layout. The
// fields are stored under the encoder lock, which the scheduler holds while
// it reads them; the scheduler's own steps (enable, layout, kick, restart,
// decimation) are its functions.
#include "driver/chip_access.h"
#include "driver/control/config_frame.h"
#include "driver/control/control_handlers.h"
#include "driver/control/request_records.h"
#include "driver/control/spin_lock_held.h"
#include "driver/encoder/encoder_registers.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/picture_tables.h"
#include "driver/scheduler/scheduler.h"

namespace capdrv {

namespace {

constexpr ULONG kMaxMainResolution = 7;
constexpr ULONG kMinQp = 12;
constexpr ULONG kMaxGop = 400;
constexpr ULONG kExtendedRateControlMode = 1;
constexpr ULONG kRegCapture = 0x28;
constexpr ULONG kMultiHeadsWord = 1;

// A QP indexes the encoder's tables: at least 12 (the request's floor) and at
// most 51.
ULONG ClampQp(ULONG qp) { return AtMost(AtLeast(qp, kMinQp), kMaxQp); }

template <class Store>
void UnderEncoderLock(DEVICE_EXTENSION* ext, Store store) {
  SpinLockHeld held(&ext->EncoderLock);
  store();
}

// Flag bit 8, the frame rate: 0 becomes 1, and no more than the channel's
// video standard gives.
void StoreFrameRate(DEVICE_EXTENSION* ext, ULONG c, ZORV_ENCODER_CONFIG& stored, const ZORV_ENCODER_CONFIG& head) {
  if (FlagSet(head.Flags, 8)) {
    stored.FrameRate = AtMost(AtLeast(head.FrameRate, 1), MaxFrameRate(ext->VideoInput[c].Standard));
  }
}

// Flag bits 2-7 and 9: bit rate, QPs, GOP length, header interval, rate control.
void StoreRateFields(ZORV_ENCODER_CONFIG& stored, const ZORV_ENCODER_CONFIG& head) {
  const ULONG f = head.Flags;
  if (FlagSet(f, 2)) stored.Bitrate = head.Bitrate;
  if (FlagSet(f, 3)) stored.QpI = ClampQp(head.QpI);
  if (FlagSet(f, 4)) stored.QpP = ClampQp(head.QpP);
  if (FlagSet(f, 5)) stored.QpThird = ClampQp(head.QpThird);
  if (FlagSet(f, 6)) stored.GopLength = AtMost(head.GopLength, kMaxGop);
  if (FlagSet(f, 7)) stored.HeaderInterval = head.HeaderInterval;
}

void StoreRateControl(ZORV_ENCODER_CONFIG& stored, const ZORV_ENCODER_CONFIG& head) {
  if (!FlagSet(head.Flags, 9)) return;
  stored.RateControlMode = head.RateControlMode;
  if (head.RateControlMode == kExtendedRateControlMode) stored.RateControlParameter = head.RateControlParameter;
}

// Flag bit 10: the audio mode, and the channel's data masks from it.
void StoreAudioMode(DEVICE_EXTENSION* ext, ULONG c, ZORV_ENCODER_CONFIG& stored, const ZORV_ENCODER_CONFIG& head) {
  SpinLockHeld held(&ext->ConfigLock);
  stored.AudioMode = head.AudioMode;
  UpdateChannelDataMasks(ext, c);
}

void StoreOptions(ZORV_ENCODER_CONFIG& stored, const ZORV_ENCODER_CONFIG& head) {
  if (FlagSet(head.Flags, 11)) stored.Option14 = head.Option14;
  if (FlagSet(head.Flags, 12)) stored.Option15 = head.Option15;
}

// Steps 1-7 of a main-stream head.
void ApplyMainHead(DEVICE_EXTENSION* ext, ULONG c, const ZORV_ENCODER_CONFIG& head) {
  ZORV_ENCODER_CONFIG& stored = ext->MainConfig[c];
  const ULONG f = head.Flags;
  UnderEncoderLock(ext, [&] { stored.Flags |= f; });
  if (FlagSet(f, 0)) {
    UnderEncoderLock(ext, [&] { stored.Enable = head.Enable; });
    ApplyMainEnable(c, ext);
  }
  UnderEncoderLock(ext, [&] {
    StoreFrameRate(ext, c, stored, head);
    if (FlagSet(f, 1)) {
      stored.Resolution = AtMost(head.Resolution, kMaxMainResolution);
      SetResolutionMode(ext->Registers, ext->RegisterShadow, c, stored.Resolution);
    }
    StoreRateFields(stored, head);
    StoreRateControl(stored, head);
  });
  if (FlagSet(f, 10)) {
    PulseForAudioMode(ext, head.AudioMode);
    StoreAudioMode(ext, c, stored, head);
  }
  const bool optionBytes = FlagSet(f, 13) || FlagSet(f, 14);
  UnderEncoderLock(ext, [&] {
    StoreOptions(stored, head);
    if (FlagSet(f, 13)) stored.Option16 = (stored.Option16 & ~0xFFu) | (head.Option16 & 0xFF);
    if (FlagSet(f, 14)) stored.Option16 = (stored.Option16 & ~0xFF00u) | (head.Option16 & 0xFF00);
  });
  if (optionBytes) {
    // Capture off on every channel; the tick turns it on again ten ticks later.
    WriteRegister(ext->Registers, kRegCapture, 0);
    InterlockedExchange(&ext->DelayedCaptureEnable, 1);
  }
}

// Steps 1-5 of a sub-stream head (flag bits 13 and 14 are the main stream's).
void ApplySubHead(DEVICE_EXTENSION* ext, ULONG c, const ZORV_ENCODER_CONFIG& head) {
  ZORV_ENCODER_CONFIG& stored = ext->SubConfig[c];
  const ULONG f = head.Flags;
  UnderEncoderLock(ext, [&] { stored.Flags |= f; });
  if (FlagSet(f, 0)) {
    UnderEncoderLock(ext, [&] { stored.Enable = head.Enable; });
    ApplySubEnable(c, ext);
  }
  UnderEncoderLock(ext, [&] {
    if (FlagSet(f, 1)) {
      stored.Resolution = head.Resolution;  // as sent: the tables bound their lookups
      SetResolutionMode(ext->Registers, ext->RegisterShadow, c, ext->MainConfig[c].Resolution);
    }
    StoreRateFields(stored, head);
    StoreFrameRate(ext, c, stored, head);
    StoreRateControl(stored, head);
  });
  if (FlagSet(f, 10)) StoreAudioMode(ext, c, stored, head);
  UnderEncoderLock(ext, [&] { StoreOptions(stored, head); });
}

// After a head: the stream's restart, and its decimation when it runs or its
// rate changed.
void FinishHead(DEVICE_EXTENSION* ext, ULONG c, ULONG stream, const ZORV_ENCODER_CONFIG& head) {
  const ZORV_ENCODER_CONFIG& stored = stream == kStreamMain ? ext->MainConfig[c] : ext->SubConfig[c];
  MarkStreamRestart(c, stream, ext);
  if (stored.Enable || FlagSet(head.Flags, 8)) SetFrameDecimation(c, ext);
}

bool StartsMainStream(const ZORV_ENCODER_CONFIG& head) { return FlagSet(head.Flags, 0) && head.Enable; }

void ReplaceLayout(DEVICE_EXTENSION* ext, const UCHAR* in) {
  ZORV_PORT_LAYOUT layout;
  LoadWords(in, &layout);
  ReplaceEncoderPortLayout(&layout, ext);
}

ZORV_ENCODER_CONFIG LoadHead(const UCHAR* in) {
  ZORV_ENCODER_CONFIG head{};
  LoadWords(in, &head, kEncoderHeadWords);
  return head;
}

NTSTATUS SetEncoder(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information, ULONG stream) {
  const RequestView v = ViewOf(irp);
  const ZORV_ENCODER_CONFIG head = LoadHead(v.buffer);
  if (!ChannelInRange(head.Channel)) return STATUS_INVALID_PARAMETER;
  const ULONG c = head.Channel;
  if (stream == kStreamMain) {
    ApplyMainHead(ext, c, head);
    ReplaceLayout(ext, v.buffer + offsetof(ZORV_ENCODER_REQUEST, Layout));
    if (StartsMainStream(head)) StartEnabledMainStream(c, ext);
    FinishHead(ext, c, stream, head);
  } else {
    ApplySubHead(ext, c, head);
    ReplaceLayout(ext, v.buffer + offsetof(ZORV_ENCODER_REQUEST, Layout));
    FinishHead(ext, c, stream, head);
  }
  const ZORV_ENCODER_CONFIG& stored = stream == kStreamMain ? ext->MainConfig[c] : ext->SubConfig[c];
  return ReturnAfterApply(v, information, [&](UCHAR* out) { StoreWords(out, stored); });
}

NTSTATUS SetEncoderMulti(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information, ULONG stream) {
  const RequestView v = ViewOf(irp);
  const ULONG count = WordAt(v.buffer, 0);
  if (count > kMultiEntries) return STATUS_INVALID_PARAMETER;
  const UCHAR* heads = v.buffer + 4 * kMultiHeadsWord;
  for (ULONG i = 0; i < count; ++i) {
    const ZORV_ENCODER_CONFIG head = LoadHead(heads + 4 * kEncoderHeadWords * i);
    if (!ChannelInRange(head.Channel)) continue;  // skipped, not refused
    if (stream == kStreamMain) ApplyMainHead(ext, head.Channel, head);
    else ApplySubHead(ext, head.Channel, head);
    FinishHead(ext, head.Channel, stream, head);
  }
  const size_t layoutOffset = offsetof(ZORV_ENCODER_MULTI_REQUEST, Layout);
  ReplaceLayout(ext, v.buffer + layoutOffset);
  if (stream == kStreamMain) {
    for (ULONG i = 0; i < count; ++i) {
      const ZORV_ENCODER_CONFIG head = LoadHead(heads + 4 * kEncoderHeadWords * i);
      if (ChannelInRange(head.Channel) && StartsMainStream(head)) StartEnabledMainStream(head.Channel, ext);
    }
  }
  // Word 0 16, the heads of all 16 channels, port 0's block of the stored
  // layout; the rest as sent.
  const ZORV_ENCODER_CONFIG* stored = stream == kStreamMain ? ext->MainConfig : ext->SubConfig;
  return ReturnAfterApply(v, information, [&](UCHAR* out) {
    SetWordAt(out, 0, kMultiEntries);
    for (ULONG c = 0; c < kMultiEntries; ++c) {
      StoreWords(out + 4 * kMultiHeadsWord + 4 * kEncoderHeadWords * c, stored[c], kEncoderHeadWords);
    }
    StoreWords(out + layoutOffset, ext->EncoderLayout, kLayoutReturnedWords);
  });
}

}  // namespace

NTSTATUS SetMainEncoder(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  return SetEncoder(ext, irp, information, kStreamMain);
}
NTSTATUS SetSubEncoder(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  return SetEncoder(ext, irp, information, kStreamSub);
}
NTSTATUS SetMainEncoderMulti(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  return SetEncoderMulti(ext, irp, information, kStreamMain);
}
NTSTATUS SetSubEncoderMulti(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  return SetEncoderMulti(ext, irp, information, kStreamSub);
}

}  // namespace capdrv
