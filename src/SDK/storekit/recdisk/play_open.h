// Opening a list of recordings into a player slot: each name located on the
// disk, and the list's span (duration, first and last time, bytes, longest run
// of records between key pictures) found from the recordings' tails or GOP
// index blocks.
#pragma once

#include <cstdint>

#include "player_slots.h"
#include "zorv_types.h"

// 0; -1 (the seek to a recording's last 36 bytes failed); -1197 (a rec entry
// failed while walking back for a run start); -1198 (no slot, more than 10
// names, no geometry loaded yet, a file that does not open or an index that
// cannot be read, a name not found).
int ZORV_FM_PLAY_Open(int32_t playerIndex, const ZORV_DEV_OPEN_LIST& list, ZORV_FILE_INFO* info);
