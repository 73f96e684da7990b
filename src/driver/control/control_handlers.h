// The handlers of the control requests, by topic. Each runs after the
// dispatcher has checked the catalogue's lengths and started flag, sets the
// byte count of a successful completion in *information and returns the
// status, or STATUS_PENDING for a request it parked (which it then no longer
// touches).
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// card_info.cc
NTSTATUS GetMemoryMap(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS GetDeviceId(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS GetClock(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);

// start_stop.cc
NTSTATUS StartCapture(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS StopCapture(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);

// wait_requests.cc
NTSTATUS WaitEvent(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS WaitLive(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS WaitSnapshot(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS WaitMotion(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS WaitStatusEvent(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS GetStatusEvent(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS CapturePicture(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);

// config_encoder.cc
NTSTATUS SetMainEncoder(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS SetSubEncoder(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS SetMainEncoderMulti(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS SetSubEncoderMulti(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
// config_preview.cc
NTSTATUS SetPreview(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS SetPreviewMulti(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
// config_channel.cc
NTSTATUS SetSnapshot(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS SetMotionVectors(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
NTSTATUS SetVideoInput(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);
// config_osd.cc
NTSTATUS SetOsd(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);

// command_block.cc
NTSTATUS RunCommand(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);

// READ_PICTURE and WRITE_PICTURE are the picture transfers'
// (transfer/picture_transfer.h).

}  // namespace capdrv
