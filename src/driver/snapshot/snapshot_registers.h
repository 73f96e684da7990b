// The chip's JPEG ports as the snapshot engine drives them: registers, the
// port commands by size code, and the size classes the ports report.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

constexpr ULONG kRegJpegCommand[kJpegPorts] = {0xC800, 0xC804};
constexpr ULONG kRegJpegCommandWritten[kJpegPorts] = {0xD014, 0xD018};
constexpr ULONG kRegJpegStatus[kJpegPorts] = {0xD004, 0xD008};
constexpr ULONG kRegJpegQuality = 0xD000;
constexpr ULONG kRegJpegTransferStart = 0xD00C;
constexpr ULONG kRegJpegDataReady = 0xD010;
constexpr ULONG kRegJpegLength = 0xD040;  // + 4k
constexpr ULONG kRegJpegPreFetch = 0xD060;  // + 4 (k / 2)
constexpr ULONG kRegPictureTransfer = 0xD078;
constexpr ULONG kRegJpegStandard = 0xD07C;
constexpr ULONG kRegJpegSetup = 0xD0F0;
constexpr ULONG kRegJpegFetchMode = 0xD0F8;  // 1: compressed data by DMA
constexpr ULONG kRegJpegReset = 0xD0FC;
constexpr ULONG kRegJpegReset2 = 0xD01C;
constexpr ULONG kRegPictureDmaSetup = 0x18050;
constexpr ULONG kRegJpegDmaAddress = 0x180C0;  // + 4k
constexpr ULONG kRegPictureDmaAddress = 0x180E0;
constexpr ULONG kPictureDoneBit = 1u << 9;  // of the interrupt status, polled
constexpr ULONG kJpegInterruptEnable = 0x80;

constexpr ULONG kCommandStart = 1;
constexpr ULONG kJpegChipBuffers = 8;  // k = 4 x port + b
constexpr ULONG kJpegDmaAreaOffset = 62280;  // in the snapshot buffer, + 204,800 k
constexpr ULONG kJpegSourceOffset = 0x22000;  // of buffer k's data in its page
constexpr ULONG kJpegBlock = 256;

// Chip buffer k's page: 0x09, 0x0B, 0x19, 0x1B, ... for k = 0, 1, 2, 3, ...
inline ULONG JpegPage(ULONG k) { return 0x09 + 16 * (k / 2) + 2 * (k % 2); }

// The port command for a size code (3, 5 or 7) and channel c; 0 for another
// code, which starts nothing. A snapshot's start bit is bit s (none when s is
// 32 or more), a picture's bit 0.
ULONG SnapshotCommand(ULONG sizeCode, ULONG channel, ULONG startBit);
ULONG PictureCommand(ULONG sizeCode, ULONG channel);

// A size class reported in a port's status: the picture's geometry; false for
// class 1, which leaves the geometry as it was.
bool SizeClassGeometry(ULONG sizeClass, ULONG standard, ULONG* width, ULONG* height);

}  // namespace capdrv
