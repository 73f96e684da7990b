// The records that client requests carry into the driver: the envelopes of
// the configuration requests (a record's head and a port layout, or several
// heads), the on-screen-display command and the command block. All are
// little-endian u32 words unless a field says otherwise.
#pragma once

#include <cstddef>

#include "driver/config_records.h"

namespace capdrv {

using kernel::UCHAR;

#pragma pack(push, 1)

// Words 0-16 of ZORV_ENCODER_CONFIG are the head that requests carry.
constexpr int kEncoderHeadWords = 17;
constexpr ULONG kMultiEntries = 16;

struct ZORV_ENCODER_REQUEST {
  ULONG Head[kEncoderHeadWords];
  ZORV_PORT_LAYOUT Layout;
};
static_assert(sizeof(ZORV_ENCODER_REQUEST) == 452);

struct ZORV_ENCODER_MULTI_REQUEST {
  ULONG Count;  // at most 16
  ULONG Head[kMultiEntries][kEncoderHeadWords];
  ZORV_PORT_LAYOUT Layout;
};
static_assert(sizeof(ZORV_ENCODER_MULTI_REQUEST) == 1476);
static_assert(offsetof(ZORV_ENCODER_MULTI_REQUEST, Layout) == 273 * 4);

struct ZORV_PREVIEW_REQUEST {
  ULONG Head[kPreviewHeadWords];
  ZORV_PORT_LAYOUT Layout;
};
static_assert(sizeof(ZORV_PREVIEW_REQUEST) == 408);

struct ZORV_PREVIEW_MULTI_REQUEST {
  ULONG Count;  // at most 16
  ULONG Head[kMultiEntries][kPreviewHeadWords];
  ZORV_PORT_LAYOUT Layout;
};
static_assert(sizeof(ZORV_PREVIEW_MULTI_REQUEST) == 772);
static_assert(offsetof(ZORV_PREVIEW_MULTI_REQUEST, Layout) == 97 * 4);

constexpr ULONG kOsdChunkTargets = 1024;
constexpr ULONG kOsdDataBytes = 65536;

struct ZORV_OSD_CHUNK_TARGET {
  ULONG Address;  // chip byte address
  ULONG Page;     // page-register value for it
};

// One on-screen-display command: 0 switch, 1 window, 2 date and time line,
// each for the main stream; 3, 4, 5 the same for the sub stream.
struct ZORV_OSD_REQUEST {
  ULONG Command;
  ULONG Unread4;
  ULONG Channel;
  ULONG Value;  // switch: its low byte; window: the enable word
  ULONG Unread16;
  ULONG Window;  // 0-7
  ULONG Format;
  ULONG DescriptorAddress;
  ULONG DescriptorPage;
  ULONG Descriptor[3];
  ZORV_OSD_CHUNK_TARGET Targets[kOsdChunkTargets];
  UCHAR Data[kOsdDataBytes];  // the bitmap, or u16 x, u16 y and u16 codes ending with 0
  ULONG DataLength;           // bytes of bitmap, at most 65,536
};
static_assert(sizeof(ZORV_OSD_REQUEST) == 73780);
static_assert(offsetof(ZORV_OSD_REQUEST, Targets) == 48);
static_assert(offsetof(ZORV_OSD_REQUEST, Data) == 8240);
static_assert(offsetof(ZORV_OSD_REQUEST, DataLength) == 73776);

// The command block: a channel, a sub-command 1-32 and 50 words of arguments
// and results. The bus sub-commands read their arguments as bytes (below).
struct ZORV_COMMAND {
  ULONG Channel;
  ULONG SubCommand;
  ULONG Word[50];  // words 2-51 of the record
};
static_assert(sizeof(ZORV_COMMAND) == 208);

#pragma pack(pop)

// Byte offsets of the bus sub-commands' arguments in ZORV_COMMAND.
constexpr ULONG kBusAddressOffset = 8;
constexpr ULONG kBusFirstRegisterOffset = 9;
constexpr ULONG kBusCountOffset = 10;  // u16
constexpr ULONG kBusDataOffset = 12;
constexpr ULONG kBusSelectOffset = 76;  // read before the transfer; the data may overlap it
constexpr ULONG kBusDataBytes = sizeof(ZORV_COMMAND) - kBusDataOffset;  // 196
constexpr ULONG kBusPairs = kBusDataBytes / 2;                         // 98

}  // namespace capdrv
