// IOCTL_ZORV_COMMAND: one of 32 sub-commands for a channel. Only a channel of
// 16 or more, or arguments that would reach outside the record, the register
// window or the indirect port's address field, are refused; a sub-command
// outside 1-32 completes with nothing done.
#include "driver/control/command_block.h"

#include "driver/control/control_handlers.h"

namespace capdrv {

namespace {

struct SubCommandEntry {
  SubCommand run;
  bool returnsRecord;  // with an output of 208 bytes
};

// Stores the argument in a device word that no path reads.
template <int kWord>
NTSTATUS StoreUnreadWord(Command& c) {
  c.ext->CommandWords[kWord] = c.Word(2);
  return STATUS_SUCCESS;
}

constexpr SubCommandEntry kSubCommands[] = {
    {nullptr, false},                // 0: none
    {CaptureSwitch, false},          // 1
    {InterruptBit3, false},          // 2
    {SetBufferField, false},         // 3
    {GetBufferField, true},          // 4
    {HandEncode, false},             // 5
    {LastEncodeResult, true},        // 6
    {ForceMainKeyFrame, false},      // 7
    {ForceMainHeaders, false},       // 8
    {CopyInterruptCounters, true},   // 9
    {BusWrite, false},               // 10
    {SerialPairsWrite, false},       // 11
    {BusRead, true},                 // 12
    {ResolutionMode, false},         // 13
    {MainSps, true},                 // 14
    {MainPps, true},                 // 15
    {MainStatistics, true},          // 16
    {StoreUnreadWord<0>, false},     // 17
    {ResetCount, true},              // 18
    {ResetEncoderCommand, false},    // 19
    {StoreUnreadWord<1>, false},     // 20
    {SubSps, true},                  // 21
    {SubPps, true},                  // 22
    {SubStatistics, true},           // 23
    {AudioEnable, false},            // 24
    {StoreUnreadWord<2>, false},     // 25
    {IndirectWrite, false},          // 26
    {IndirectRead, true},            // 27
    {GpioList, true},                // 28
    {RegisterWrite, false},          // 29
    {RegisterRead, true},            // 30
    {ForceSubKeyFrame, false},       // 31
    {ForceSubHeaders, false},        // 32
};
constexpr ULONG kLastSubCommand = sizeof kSubCommands / sizeof kSubCommands[0] - 1;
static_assert(kLastSubCommand == 32);

}  // namespace

NTSTATUS RunCommand(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  const RequestView v = ViewOf(irp);
  Command c{ext, v.buffer, WordAt(v.buffer, 0)};
  if (c.channel >= static_cast<ULONG>(kChannels)) return STATUS_INVALID_PARAMETER;
  const ULONG number = WordAt(v.buffer, 1);
  if (number == 0 || number > kLastSubCommand) return STATUS_SUCCESS;
  const SubCommandEntry& entry = kSubCommands[number];
  const NTSTATUS status = entry.run(c);
  if (NT_SUCCESS(status) && entry.returnsRecord && v.outputLength == sizeof(ZORV_COMMAND)) {
    *information = sizeof(ZORV_COMMAND);
  }
  return status;
}

}  // namespace capdrv
