// The control fuzz target's input: a run of requests, each a 7-byte header
// (the code's index in kCodes, a selector and a 16-bit length for the input,
// the same for the output) followed by the input's bytes. A selector below
// 192 takes the catalogue's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/control/control_codes.h"

namespace control_fuzz {

using kernel::ULONG;

struct Code {
  ULONG code;
  ULONG in, out;  // the catalogue's lengths; 0 where any
};

inline constexpr Code kCodes[] = {
    {capdrv::IOCTL_ZORV_START, 0, 0},
    {capdrv::IOCTL_ZORV_STOP, 0, 0},
    {capdrv::IOCTL_ZORV_WAIT_EVENT, 0, 20},
    {capdrv::IOCTL_ZORV_GET_MEMORY_MAP, 0, 88},
    {capdrv::IOCTL_ZORV_WAIT_LIVE, 0, 40},
    {capdrv::IOCTL_ZORV_WAIT_STREAM, 0, 100},
    {capdrv::IOCTL_ZORV_SET_VIDEO_INPUT, 44, 44},
    {capdrv::IOCTL_ZORV_SET_MAIN_ENCODER, 452, 452},
    {capdrv::IOCTL_ZORV_SET_PREVIEW, 408, 408},
    {capdrv::IOCTL_ZORV_GET_DEVICE_ID, 0, 44},
    {capdrv::IOCTL_ZORV_SET_MV, 1056, 1056},
    {capdrv::IOCTL_ZORV_SET_OSD, 73780, 73780},
    {capdrv::IOCTL_ZORV_COMMAND, 208, 208},
    {capdrv::IOCTL_ZORV_READ_PICTURE, 20, 0},
    {capdrv::IOCTL_ZORV_WRITE_PICTURE, 20, 0},
    {capdrv::IOCTL_ZORV_GET_CLOCK, 0, 40},
    {capdrv::IOCTL_ZORV_SET_SUB_ENCODER, 452, 452},
    {capdrv::IOCTL_ZORV_GET_STATUS_EVENT, 0, 12},
    {capdrv::IOCTL_ZORV_WAIT_STATUS_EVENT, 0, 12},
    {capdrv::IOCTL_ZORV_SET_PAUSE, 8, 0},
    {capdrv::IOCTL_ZORV_SET_SNAPSHOT, 52, 52},
    {capdrv::IOCTL_ZORV_WAIT_SNAPSHOT, 0, 36},
    {capdrv::IOCTL_ZORV_WAIT_MOTION, 0, 76},
    {capdrv::IOCTL_ZORV_CAPTURE_PICTURE, 16, 56},
    {capdrv::IOCTL_ZORV_SET_PREVIEW_MULTI, 772, 772},
    {capdrv::IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, 1476, 1476},
    {capdrv::IOCTL_ZORV_SET_SUB_ENCODER_MULTI, 1476, 1476},
    {capdrv::ZorvControlCode(0x80D), 8, 8},
    {0x00220004, 8, 8},
};
inline constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
inline constexpr size_t kRequestHeaderBytes = 7;

// One request with the catalogue's lengths; the input is padded with zeros
// or cut to the catalogue's input length.
inline void AppendRequest(std::vector<uint8_t>& out, size_t index, std::vector<uint8_t> input) {
  out.insert(out.end(), {static_cast<uint8_t>(index), 0, 0, 0, 0, 0, 0});
  input.resize(kCodes[index].in);
  out.insert(out.end(), input.begin(), input.end());
}

}  // namespace control_fuzz
