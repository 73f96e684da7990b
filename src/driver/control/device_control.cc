/*
 * Routes each device-control request through a fixed table of codes: the entry found gives the
 * exact lengths to check and whether the started flag is needed. The dispatcher then checks the
 * card still has its registers and runs the handler. START, STOP, the configuration setters and
 * the command block run one at a time behind the extension's configuration-turn event. The
 * dispatcher completes every request itself except one its handler left pending.
 */
#include "driver/control/device_control.h"

#include "driver/control/card_records.h"
#include "driver/control/control_handlers.h"
#include "driver/control/request_records.h"
#include "driver/requests.h"
#include "driver/scheduler/scheduler.h"
#include "driver/stream_ring/stream_ring.h"
#include "driver/transfer/picture_transfer.h"

namespace capdrv {

namespace {

constexpr ULONG kAny = kAnyLength;
constexpr ULONG kEncoderRequest = sizeof(ZORV_ENCODER_REQUEST);
constexpr ULONG kEncoderMulti = sizeof(ZORV_ENCODER_MULTI_REQUEST);
// Exact input length of READ_PICTURE and WRITE_PICTURE, both of which need the started flag.
constexpr ULONG kPictureTransfer = 20;

// Configuration requests check their output length themselves, after they
// have applied their settings; SET_OSD and the command block complete with 0
// bytes for another output length.
constexpr ControlEntry kControls[] = {
    {IOCTL_ZORV_START, kAny, kAny, false, StartCapture},  // start_stop
    {IOCTL_ZORV_STOP, kAny, kAny, false, StopCapture},
    {IOCTL_ZORV_WAIT_EVENT, kAny, sizeof(ZORV_EVENT_RECORD), true, WaitEvent},  // wait_requests
    {IOCTL_ZORV_WAIT_LIVE, kAny, 40, true, WaitLive},
    {IOCTL_ZORV_WAIT_STREAM, kAny, sizeof(ZORV_STREAM_RECORD), true, WaitStream},  // stream_ring
    {IOCTL_ZORV_WAIT_SNAPSHOT, kAny, 36, true, WaitSnapshot},
    {IOCTL_ZORV_WAIT_MOTION, kAny, sizeof(ZORV_MOTION_RECORD), false, WaitMotion},
    {IOCTL_ZORV_WAIT_STATUS_EVENT, kAny, sizeof(ZORV_STATUS_EVENT_RECORD), false, WaitStatusEvent},
    {IOCTL_ZORV_GET_STATUS_EVENT, kAny, sizeof(ZORV_STATUS_EVENT_RECORD), false, GetStatusEvent},
    {IOCTL_ZORV_CAPTURE_PICTURE, kAny, sizeof(ZORV_PICTURE_RECORD), false, CapturePicture},
    {IOCTL_ZORV_GET_MEMORY_MAP, kAny, sizeof(ZORV_MEMORY_MAP), false, GetMemoryMap},  // card_info
    {IOCTL_ZORV_GET_DEVICE_ID, kAny, sizeof(ZORV_DEVICE_ID), false, GetDeviceId},
    {IOCTL_ZORV_GET_CLOCK, kAny, sizeof(ZORV_CLOCK_INFO), false, GetClock},
    {IOCTL_ZORV_SET_MAIN_ENCODER, kEncoderRequest, kAny, false, SetMainEncoder},  // config_encoder
    {IOCTL_ZORV_SET_SUB_ENCODER, kEncoderRequest, kAny, false, SetSubEncoder},
    {IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, kEncoderMulti, kAny, false, SetMainEncoderMulti},
    {IOCTL_ZORV_SET_SUB_ENCODER_MULTI, kEncoderMulti, kAny, false, SetSubEncoderMulti},
    {IOCTL_ZORV_SET_VIDEO_INPUT, sizeof(ZORV_VIDEO_INPUT_CONFIG), kAny, false, SetVideoInput},  // config_channel
    {IOCTL_ZORV_SET_MV, sizeof(ZORV_MV_CONFIG), kAny, false, SetMotionVectors},
    {IOCTL_ZORV_SET_SNAPSHOT, sizeof(ZORV_SNAPSHOT_CONFIG), kAny, false, SetSnapshot},
    {IOCTL_ZORV_SET_PREVIEW, sizeof(ZORV_PREVIEW_REQUEST), kAny, false, SetPreview},  // config_preview
    {IOCTL_ZORV_SET_PREVIEW_MULTI, sizeof(ZORV_PREVIEW_MULTI_REQUEST), kAny, false, SetPreviewMulti},
    {IOCTL_ZORV_SET_OSD, sizeof(ZORV_OSD_REQUEST), kAny, false, SetOsd},  // config_osd
    {IOCTL_ZORV_COMMAND, sizeof(ZORV_COMMAND), kAny, false, RunCommand},  // command_block
    {IOCTL_ZORV_SET_PAUSE, 8, kAny, false, SetPause},                     // scheduler
    {IOCTL_ZORV_READ_PICTURE, kPictureTransfer, kAny, true, ReadPicture},
    {IOCTL_ZORV_WRITE_PICTURE, kPictureTransfer, kAny, true, WritePicture},
};
// Pins the entry count; adding or removing a row means changing this count too, and tests that
// walk the table through ControlEntries see the new size.
static_assert(sizeof kControls / sizeof kControls[0] == 27);

// Linear scan of the table, returning the first row whose code matches, or nullptr for a code not
// listed.
const ControlEntry* Find(ULONG code) {
  for (const ControlEntry& e : kControls) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

// An exact match unless the table says kAnyLength. For example, SET_MAIN_ENCODER wants 452 input
// bytes, so 456 fails and the request ends with STATUS_INVALID_PARAMETER.
bool LengthFits(ULONG wanted, ULONG given) { return wanted == kAnyLength || wanted == given; }

// START, STOP, the configuration requests and the command block change
// records and register words that START resets wholesale; two clients'
// requests of these kinds would mix their writes, so they take turns. The
// waiting requests, the reads and the picture transfers keep their own locks.
bool TakesConfigurationTurn(ULONG code) {
  // SET_PAUSE, the waits, the getters and the picture transfers fall to default and run without
  // the turn.
  switch (code) {
    case IOCTL_ZORV_START:
    case IOCTL_ZORV_STOP:
    case IOCTL_ZORV_SET_VIDEO_INPUT:
    case IOCTL_ZORV_SET_MAIN_ENCODER:
    case IOCTL_ZORV_SET_PREVIEW:
    case IOCTL_ZORV_SET_MV:
    case IOCTL_ZORV_SET_OSD:
    case IOCTL_ZORV_COMMAND:
    case IOCTL_ZORV_SET_SUB_ENCODER:
    case IOCTL_ZORV_SET_SNAPSHOT:
    case IOCTL_ZORV_SET_PREVIEW_MULTI:
    case IOCTL_ZORV_SET_MAIN_ENCODER_MULTI:
    case IOCTL_ZORV_SET_SUB_ENCODER_MULTI:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Hands out the static table itself; the pointer stays valid for the driver's lifetime.
const ControlEntry* ControlEntries(size_t* count) {
  *count = sizeof kControls / sizeof kControls[0];
  return kControls;
}

NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  const IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
  const ControlEntry* entry = Find(s->Parameters.DeviceIoControl.IoControlCode);
  if (!entry) return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  // Length and started-flag failures are reported before the register check, so a request with a
  // bad length gets STATUS_INVALID_PARAMETER even on a card without registers.
  if (!LengthFits(entry->inputLength, s->Parameters.DeviceIoControl.InputBufferLength) ||
      !LengthFits(entry->outputLength, s->Parameters.DeviceIoControl.OutputBufferLength) ||
      (entry->needsStarted && !InterlockedRead(&ext->Started))) {
    return CompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
  }
  if (!ext->Registers) return CompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
  ULONG_PTR information = 0;
  const bool turn = TakesConfigurationTurn(entry->code);
  if (turn) KeWaitForSingleObject(&ext->ConfigurationTurn, nullptr);
  // The turn is released right after the handler returns, whatever the status, so a request the
  // handler parked never keeps other clients waiting.
  const NTSTATUS status = entry->handler(ext, irp, &information);
  if (turn) KeSetEvent(&ext->ConfigurationTurn, 0, FALSE);
  // The request may already be completed at this point, since a parking handler can take itself
  // back and complete itself before returning STATUS_PENDING. The request must not be touched
  // here.
  if (status == STATUS_PENDING) return status;
  // A failed handler's byte count is dropped, so errors always complete with 0 bytes.
  return CompleteRequest(irp, status, NT_SUCCESS(status) ? information : 0);
}

}  // namespace capdrv
