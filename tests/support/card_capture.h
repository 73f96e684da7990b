// The capture road for tests and benchmarks: START's stream defaults and a
// channel's stream settings applied through the encoder scheduler's functions
// (which the configuration requests call), and the stream ring's units read
// through WAIT_STREAM as a client reads them.
#pragma once

#include <cstring>
#include <vector>

#include "driver/control/device_control.h"
#include "driver/device_extension.h"
#include "driver/scheduler/scheduler.h"
#include "platform/kernel/user.h"
#include "zorv_le.h"

namespace zorv::test {

using capdrv::DEVICE_EXTENSION;
using kernel::ULONG;

struct StreamSetting {
  ULONG resolution = 3;
  ULONG frameRate = 25;
  ULONG gopLength = 25;
  ULONG headerInterval = 15000;
  ULONG qpI = 28;
  ULONG qpP = 28;
  ULONG rateControlMode = 2;  // none
  ULONG bitrate = 2'000'000;
  ULONG rateControlParameter = 0;
};

// START's stream defaults (every channel's main stream 704x576 at 25 fps, its
// sub stream 352x288, 625 lines), its scheduler part, and the started flag.
inline void ApplyStartDefaults(DEVICE_EXTENSION* ext) {
  for (int c = 0; c < capdrv::kChannels; ++c) {
    capdrv::ZORV_ENCODER_CONFIG& m = ext->MainConfig[c];
    m.Resolution = 6;
    m.RateControlMode = 0;
    m.Bitrate = 2'000'000;
    m.QpI = m.QpP = m.QpThird = 28;
    m.GopLength = 25;
    m.HeaderInterval = 15000;
    m.FrameRate = 25;
    m.AudioMode = 1;
    m.Option14 = m.Option15 = 3;
    ext->SubConfig[c] = m;
    ext->SubConfig[c].Resolution = 3;
    ext->VideoInput[c].Standard = capdrv::kStandard625;
  }
  capdrv::ResetStreamsForStart(ext);
  kernel::InterlockedExchange(&ext->Started, 1);
}

// Port p shows channels 4p to 4p + 3, in full-size windows.
inline capdrv::ZORV_PORT_LAYOUT FourChannelsAPort() {
  capdrv::ZORV_PORT_LAYOUT layout{};
  for (int p = 0; p < capdrv::kInputPorts; ++p) {
    for (int k = 0; k < capdrv::kPortPositions; ++k) layout.Port[p].Word[1 + k] = static_cast<ULONG>(4 * p + k);
  }
  return layout;
}

inline void Configure(capdrv::ZORV_ENCODER_CONFIG& cfg, const StreamSetting& s) {
  cfg.Resolution = s.resolution;
  cfg.FrameRate = s.frameRate;
  cfg.GopLength = s.gopLength;
  cfg.HeaderInterval = s.headerInterval;
  cfg.QpI = s.qpI;
  cfg.QpP = s.qpP;
  cfg.RateControlMode = s.rateControlMode;
  cfg.Bitrate = s.bitrate;
  cfg.RateControlParameter = s.rateControlParameter;
}

// A main-stream request that switches the stream on with these settings, in
// the order of its steps.
inline void EnableMainStream(DEVICE_EXTENSION* ext, ULONG channel, const StreamSetting& s,
                             const capdrv::ZORV_PORT_LAYOUT& layout = FourChannelsAPort()) {
  Configure(ext->MainConfig[channel], s);
  ext->MainConfig[channel].Enable = 1;
  capdrv::ApplyMainEnable(channel, ext);
  capdrv::ReplaceEncoderPortLayout(&layout, ext);
  capdrv::StartEnabledMainStream(channel, ext);
  capdrv::MarkStreamRestart(channel, capdrv::kStreamMain, ext);
  capdrv::SetFrameDecimation(channel, ext);
}

inline void EnableSubStream(DEVICE_EXTENSION* ext, ULONG channel, const StreamSetting& s,
                            const capdrv::ZORV_PORT_LAYOUT& layout = FourChannelsAPort()) {
  Configure(ext->SubConfig[channel], s);
  ext->SubConfig[channel].Enable = 1;
  capdrv::ApplySubEnable(channel, ext);
  capdrv::SetFrameDecimation(channel, ext);
  capdrv::ReplaceEncoderPortLayout(&layout, ext);
  capdrv::MarkStreamRestart(channel, capdrv::kStreamSub, ext);
}

// One unit as the client reads it: its record and its bytes in the mapped
// stream ring block.
struct StreamUnit {
  capdrv::ZORV_STREAM_RECORD record{};
  std::vector<uint8_t> bytes;

  ULONG DataType() const { return record.TypeAndStream & 0xFFFF; }
  ULONG Stream() const { return record.TypeAndStream >> 16; }
  ULONG Kind() const { return record.Kind >> 16; }
  bool IsSlice() const { return DataType() == capdrv::kDataVideo && Kind() >= capdrv::kUnitISlice; }
};

// The record's 100 bytes as the request returned them.
inline capdrv::ZORV_STREAM_RECORD ParseStreamRecord(const uint8_t* bytes) {
  capdrv::ZORV_STREAM_RECORD r;
  auto* words = reinterpret_cast<ULONG*>(&r);
  for (int i = 0; i < capdrv::kStreamRecordWords; ++i) words[i] = zorv::LoadLE32(bytes + 4 * i);
  return r;
}

// Waits for the next unit; false with the request's status when it failed.
inline kernel::NTSTATUS WaitStream(kernel::DeviceHandle& handle, StreamUnit* unit) {
  uint8_t out[sizeof(capdrv::ZORV_STREAM_RECORD)] = {};
  ULONG bytes = 0;
  const kernel::NTSTATUS status =
      handle.Control(capdrv::IOCTL_ZORV_WAIT_STREAM, nullptr, 0, out, sizeof out, &bytes);
  if (status != kernel::STATUS_SUCCESS || bytes != sizeof out) return status;
  unit->record = ParseStreamRecord(out);
  const auto* data = reinterpret_cast<const uint8_t*>(uintptr_t{unit->record.UserAddress});
  unit->bytes.assign(data, data + unit->record.Length);
  return status;
}

}  // namespace zorv::test
