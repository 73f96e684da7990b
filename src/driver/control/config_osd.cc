// SET_OSD: one on-screen-display command for a channel's main or sub stream:
// the date and time line's switch, a bitmap window, or the line's template.
// Everything the command needs is checked before anything changes.
#include "driver/control/config_frame.h"
#include "driver/control/control_handlers.h"
#include "driver/control/spin_lock_held.h"
#include "driver/control/request_records.h"

namespace capdrv {

namespace {

enum OsdCommand : ULONG { kOsdSwitch = 0, kOsdWindow = 1, kOsdDateLine = 2 };
constexpr ULONG kOsdCommandsPerStream = 3;

constexpr size_t kLineCodes = offsetof(ZORV_OSD_REQUEST, Data) + 4;  // after u16 x and y
constexpr size_t kLineCodesEnd = offsetof(ZORV_OSD_REQUEST, DataLength);
constexpr USHORT kFieldCodeFirst = 0x9000;
constexpr USHORT kFieldCodeLast = 0x900A;

ULONG Field(const UCHAR* request, size_t offset) { return zorv::LoadLE32(request + offset); }

// The template's codes end with a 0 inside the data area.
bool DateLineEnds(const UCHAR* request) {
  for (size_t at = kLineCodes; at + 2 <= kLineCodesEnd; at += 2) {
    if (zorv::LoadLE16(request + at) == 0) return true;
  }
  return false;
}

// Window 0's data: x and y, then a byte per field code (1-11) or ASCII
// character, two bytes (low first) per other code, and the closing 0. At most
// two bytes per code keep it inside the data area.
void BuildDateLine(const UCHAR* request, UCHAR* data) {
  std::memset(data, 0, kOsdDataBytes);
  std::memcpy(data, request + offsetof(ZORV_OSD_REQUEST, Data), 4);
  size_t out = 4;
  for (size_t at = kLineCodes;; at += 2) {
    const USHORT code = zorv::LoadLE16(request + at);
    if (code == 0) break;
    if (code >= kFieldCodeFirst && code <= kFieldCodeLast) {
      data[out++] = static_cast<UCHAR>(code - kFieldCodeFirst + 1);
    } else if (code < 0x80) {
      data[out++] = static_cast<UCHAR>(code);
    } else {
      data[out++] = static_cast<UCHAR>(code);
      data[out++] = static_cast<UCHAR>(code >> 8);
    }
  }
}

void FillWindow(OsdWindowRecord* w, const UCHAR* request, ULONG channel, ULONG window, ULONG length) {
  w->Channel = channel;
  w->Window = window;
  w->Format = Field(request, offsetof(ZORV_OSD_REQUEST, Format));
  w->DescriptorAddress = Field(request, offsetof(ZORV_OSD_REQUEST, DescriptorAddress));
  w->DescriptorPage = Field(request, offsetof(ZORV_OSD_REQUEST, DescriptorPage));
  for (int i = 0; i < 3; ++i) w->Descriptor[i] = Field(request, offsetof(ZORV_OSD_REQUEST, Descriptor) + 4 * i);
  const UCHAR* targets = request + offsetof(ZORV_OSD_REQUEST, Targets);
  for (ULONG k = 0; k < kOsdChunkTargets; ++k) {
    w->Targets[k].Address = zorv::LoadLE32(targets + 8 * k);
    w->Targets[k].Page = zorv::LoadLE32(targets + 8 * k + 4);
  }
  w->DataLength = length;
  std::memcpy(w->Data, request + offsetof(ZORV_OSD_REQUEST, Data), length);
}

}  // namespace

NTSTATUS SetOsd(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  const RequestView v = ViewOf(irp);
  const UCHAR* in = v.buffer;
  const ULONG channel = Field(in, offsetof(ZORV_OSD_REQUEST, Channel));
  if (!ChannelInRange(channel)) return STATUS_INVALID_PARAMETER;
  const ULONG command = Field(in, offsetof(ZORV_OSD_REQUEST, Command));
  const ULONG value = Field(in, offsetof(ZORV_OSD_REQUEST, Value));
  const ULONG window = Field(in, offsetof(ZORV_OSD_REQUEST, Window));
  const ULONG length = Field(in, offsetof(ZORV_OSD_REQUEST, DataLength));
  const ULONG kind = command % kOsdCommandsPerStream;
  const bool known = command < 2 * kOsdCommandsPerStream;
  const bool fillsWindow = known && kind == kOsdWindow && window < static_cast<ULONG>(kOsdWindows);
  if (fillsWindow && length > kOsdDataBytes) return STATUS_INVALID_PARAMETER;
  if (known && kind == kOsdDateLine && !DateLineEnds(in)) return STATUS_INVALID_PARAMETER;

  if (known) {
    OsdState& state = ext->Osd[command / kOsdCommandsPerStream];
    SpinLockHeld held(&ext->EncoderLock);  // the display engine reads it under this lock
    if (kind == kOsdSwitch) {
      const UCHAR next = static_cast<UCHAR>(value);
      if (state.Switch[channel] != 0 && next == 0) state.ChangeMask[channel] |= 1;  // clear the line
      state.Switch[channel] = next;
    } else if (fillsWindow) {
      state.ChangeMask[channel] |= 1u << window;
      state.Enable[channel][window] = value;
      FillWindow(&state.Window[channel][window], in, channel, window, length);
    } else if (kind == kOsdDateLine) {
      OsdWindowRecord& line = state.Window[channel][0];
      line.Channel = channel;
      line.Window = window;
      line.Format = Field(in, offsetof(ZORV_OSD_REQUEST, Format));
      BuildDateLine(in, line.Data);
    }
  }
  // The request as sent, for an output as long as the request.
  *information = v.outputLength == sizeof(ZORV_OSD_REQUEST) ? sizeof(ZORV_OSD_REQUEST) : 0;
  return STATUS_SUCCESS;
}

}  // namespace capdrv
