// The encoder's registers: the per-picture programming that starts one
// encode, the read-back of its result, the scaler and decimation mode for a
// picture size, the layout of the chip's four input ports, and small register
// operations (capture enable, resolution mode, and three of the command
// block's). Values the driver must keep or change bit by bit live in
// RegisterShadow.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

constexpr ULONG kSliceKindIntra = 2;
constexpr ULONG kSliceKindPredicted = 3;
constexpr ULONG kMaxQp = 51;
constexpr ULONG kMaxEncoderBits = 0x300000;
// The card's largest picture, 720 x 576, in macroblocks.
constexpr ULONG kMaxWidthMbs = 45;
constexpr ULONG kMaxHeightMbs = 36;

// The QP tables of registers 0x214 and 0x414; a QP above 51 reads as 51.
ULONG QpTableA(ULONG qp);
ULONG QpTableB(ULONG qp);

struct EncodeFrame {
  ULONG channel;
  ULONG inputBuffer;
  ULONG referenceBuffer;
  ULONG reconstructionBuffer;
  ULONG widthMbs;
  ULONG heightMbs;
  ULONG headerBits;  // mod 32 is taken
  ULONG qp;          // above 51 is taken as 51
  ULONG sliceKind;   // 2 intra; any other value predicted
  ULONG option15;    // not used
  ULONG resolutionFlag;  // 0x830 or 0x320
  ULONG sub;         // non-zero for the sub stream
};

// Programs one encode and starts it (0x8000 and then 0 to register 0x0C).
void ProgramEncoderFrame(PUCHAR registers, ULONG* shadow, const EncodeFrame& frame);

struct EncoderResult {
  ULONG bits;  // at most 0x300000
  ULONG statisticA;
  ULONG statisticB;
};
EncoderResult ReadEncoderResult(PUCHAR registers);

void SetupScaler(PUCHAR registers, ULONG mainWidth, ULONG mainHeight, ULONG subWidth,
                 ULONG subHeight, ULONG sub, ULONG channel, ULONG mainEnabled);

// Programs the chip's input ports from the layout and the stored stream and
// video input settings; capture ends on for the channels with a stream on.
void ProgramEncoderPortLayout(const ZORV_PORT_LAYOUT* layout, DEVICE_EXTENSION* ext);
void ResetEncoderPorts(PUCHAR registers, ULONG* shadow);
void EnableEncoderPorts(PUCHAR registers, ULONG* shadow, ULONG channelMask);

// Capture of one channel on or off, through the mask in shadow word 1.
void SetCaptureEnable(PUCHAR registers, ULONG* shadow, ULONG channel, bool on);
void SetResolutionMode(PUCHAR registers, ULONG* shadow, ULONG channel, ULONG resolutionCode);
void SetInterruptBit3(PUCHAR registers, ULONG* interruptShadow, bool on);
void SetChannelBufferField(PUCHAR registers, ULONG* shadow, ULONG channel, ULONG value);
ULONG GetChannelBufferField(PUCHAR registers, ULONG channel);

}  // namespace capdrv
