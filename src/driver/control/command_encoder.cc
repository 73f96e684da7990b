// Interim: the sub-commands that reach the encoder scheduler.
#include "driver/control/command_block.h"

namespace capdrv {

#define ZORV_INTERIM(name) \
  NTSTATUS name(Command&) { return STATUS_NOT_IMPLEMENTED; }
ZORV_INTERIM(CaptureSwitch)
ZORV_INTERIM(HandEncode)
ZORV_INTERIM(LastEncodeResult)
ZORV_INTERIM(ForceMainKeyFrame)
ZORV_INTERIM(ForceMainHeaders)
ZORV_INTERIM(MainSps)
ZORV_INTERIM(MainPps)
ZORV_INTERIM(MainStatistics)
ZORV_INTERIM(ResetCount)
ZORV_INTERIM(ResetEncoderCommand)
ZORV_INTERIM(SubSps)
ZORV_INTERIM(SubPps)
ZORV_INTERIM(SubStatistics)
ZORV_INTERIM(AudioEnable)
ZORV_INTERIM(ForceSubKeyFrame)
ZORV_INTERIM(ForceSubHeaders)

}  // namespace capdrv
