// The card's 27 device control codes: device type 0x8000, buffered transfer,
// read access; function 0x801 gives 0x80006004 and each further function adds
// 4. Functions 0x80D and 0x81A to 0x81F are not assigned.
#pragma once

#include "platform/kernel/irp.h"

namespace capdrv {

// CTL_CODE packs (device type << 16) | (access << 14) | (function << 2) | method. For 0x801:
// 0x80000000 + 0x4000 (read access, 1) + 0x2004 + 0 (buffered) gives 0x80006004.
constexpr kernel::ULONG ZorvControlCode(kernel::ULONG function) {
  return kernel::CTL_CODE(0x8000, function, kernel::METHOD_BUFFERED, kernel::FILE_READ_ACCESS);
}

constexpr kernel::ULONG IOCTL_ZORV_START = ZorvControlCode(0x801);
constexpr kernel::ULONG IOCTL_ZORV_STOP = ZorvControlCode(0x802);
constexpr kernel::ULONG IOCTL_ZORV_WAIT_EVENT = ZorvControlCode(0x803);
constexpr kernel::ULONG IOCTL_ZORV_GET_MEMORY_MAP = ZorvControlCode(0x804);
constexpr kernel::ULONG IOCTL_ZORV_WAIT_LIVE = ZorvControlCode(0x805);
constexpr kernel::ULONG IOCTL_ZORV_WAIT_STREAM = ZorvControlCode(0x806);
constexpr kernel::ULONG IOCTL_ZORV_SET_VIDEO_INPUT = ZorvControlCode(0x807);
constexpr kernel::ULONG IOCTL_ZORV_SET_MAIN_ENCODER = ZorvControlCode(0x808);
constexpr kernel::ULONG IOCTL_ZORV_SET_PREVIEW = ZorvControlCode(0x809);
constexpr kernel::ULONG IOCTL_ZORV_GET_DEVICE_ID = ZorvControlCode(0x80A);
constexpr kernel::ULONG IOCTL_ZORV_SET_MV = ZorvControlCode(0x80B);
constexpr kernel::ULONG IOCTL_ZORV_SET_OSD = ZorvControlCode(0x80C);
// Function 0x80E shifted left by 2 gives 0x2038, so this code is 0x80006038. The skipped 0x80D
// leaves a gap of 8 after SET_OSD.
constexpr kernel::ULONG IOCTL_ZORV_COMMAND = ZorvControlCode(0x80E);
constexpr kernel::ULONG IOCTL_ZORV_READ_PICTURE = ZorvControlCode(0x80F);
constexpr kernel::ULONG IOCTL_ZORV_WRITE_PICTURE = ZorvControlCode(0x810);
constexpr kernel::ULONG IOCTL_ZORV_GET_CLOCK = ZorvControlCode(0x811);
constexpr kernel::ULONG IOCTL_ZORV_SET_SUB_ENCODER = ZorvControlCode(0x812);
constexpr kernel::ULONG IOCTL_ZORV_GET_STATUS_EVENT = ZorvControlCode(0x813);
constexpr kernel::ULONG IOCTL_ZORV_WAIT_STATUS_EVENT = ZorvControlCode(0x814);
constexpr kernel::ULONG IOCTL_ZORV_SET_PAUSE = ZorvControlCode(0x815);
constexpr kernel::ULONG IOCTL_ZORV_SET_SNAPSHOT = ZorvControlCode(0x816);
constexpr kernel::ULONG IOCTL_ZORV_WAIT_SNAPSHOT = ZorvControlCode(0x817);
constexpr kernel::ULONG IOCTL_ZORV_WAIT_MOTION = ZorvControlCode(0x818);
constexpr kernel::ULONG IOCTL_ZORV_CAPTURE_PICTURE = ZorvControlCode(0x819);
// The numbering resumes at 0x820. Its 0x2080 gives 0x80006080, which sits 0x1C above
// CAPTURE_PICTURE.
constexpr kernel::ULONG IOCTL_ZORV_SET_PREVIEW_MULTI = ZorvControlCode(0x820);
constexpr kernel::ULONG IOCTL_ZORV_SET_MAIN_ENCODER_MULTI = ZorvControlCode(0x821);
constexpr kernel::ULONG IOCTL_ZORV_SET_SUB_ENCODER_MULTI = ZorvControlCode(0x822);

// These checks pin the packed values at compile time. A change to the device type, method, access
// or any function checked here stops the build.
static_assert(IOCTL_ZORV_START == 0x80006004);
// 0x806 << 2 = 0x2018 and 0x815 << 2 = 0x2054, each added to 0x80004000.
static_assert(IOCTL_ZORV_WAIT_STREAM == 0x80006018 && IOCTL_ZORV_SET_PAUSE == 0x80006054);
static_assert(IOCTL_ZORV_COMMAND == 0x80006038 && IOCTL_ZORV_CAPTURE_PICTURE == 0x80006064);
// 0x822 << 2 = 0x2088, the highest code in the set.
static_assert(IOCTL_ZORV_SET_SUB_ENCODER_MULTI == 0x80006088);

}  // namespace capdrv
