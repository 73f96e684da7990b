// The command block's sub-commands. Each works on the 208-byte record in the
// request's buffer (arguments in, results out) for the channel of word 0;
// one that refuses its arguments returns STATUS_INVALID_PARAMETER and has
// done nothing.
#pragma once

#include "driver/control/request_records.h"
#include "driver/control/system_buffer.h"

namespace capdrv {

struct Command {
  DEVICE_EXTENSION* ext;
  UCHAR* record;
  ULONG channel;

  ULONG Word(int n) const { return WordAt(record, n); }
  void SetWord(int n, ULONG value) { SetWordAt(record, n, value); }
};

using SubCommand = NTSTATUS (*)(Command& c);

// command_chip.cc: registers, buses, GPIO, interrupt enable, capture switches.
NTSTATUS CaptureSwitch(Command& c);         // 1
NTSTATUS InterruptBit3(Command& c);         // 2
NTSTATUS SetBufferField(Command& c);        // 3
NTSTATUS GetBufferField(Command& c);        // 4
NTSTATUS CopyInterruptCounters(Command& c); // 9
NTSTATUS BusWrite(Command& c);              // 10
NTSTATUS SerialPairsWrite(Command& c);      // 11
NTSTATUS BusRead(Command& c);               // 12
NTSTATUS ResolutionMode(Command& c);        // 13
NTSTATUS IndirectWrite(Command& c);         // 26
NTSTATUS IndirectRead(Command& c);          // 27
NTSTATUS GpioList(Command& c);              // 28
NTSTATUS RegisterWrite(Command& c);         // 29
NTSTATUS RegisterRead(Command& c);          // 30

// command_encoder.cc: the encoder's hand-started encode and result, forced
// key frames and parameter sets, statistics, the reset.
NTSTATUS HandEncode(Command& c);         // 5
NTSTATUS LastEncodeResult(Command& c);   // 6
NTSTATUS ForceMainKeyFrame(Command& c);  // 7
NTSTATUS ForceMainHeaders(Command& c);   // 8
NTSTATUS MainSps(Command& c);            // 14
NTSTATUS MainPps(Command& c);            // 15
NTSTATUS MainStatistics(Command& c);     // 16
NTSTATUS ResetCount(Command& c);         // 18
NTSTATUS ResetEncoderCommand(Command& c);  // 19
NTSTATUS SubSps(Command& c);             // 21
NTSTATUS SubPps(Command& c);             // 22
NTSTATUS SubStatistics(Command& c);      // 23
NTSTATUS AudioEnable(Command& c);        // 24
NTSTATUS ForceSubKeyFrame(Command& c);   // 31
NTSTATUS ForceSubHeaders(Command& c);    // 32

}  // namespace capdrv
