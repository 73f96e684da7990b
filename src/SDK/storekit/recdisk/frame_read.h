// Frame reading from a recorder disk for one player slot. SendFrameData reads
// the next frame in the slot's direction: forwards record by record, or by key
// groups forwards or backwards; backwards and not key groups only, it begins
// a reverse step instead (-1188, no frame). ReadFrameBackData carries a
// reverse step out: from the key group before the frame last shown it hands
// out every frame up to the one just before it, the earlier ones as lead-in
// frames (-1188), the last with 0. Both rebuild their position from the disk
// on every call and keep no file open between calls.
#pragma once

#include <cstdint>

// 0 a frame was built; -1188 a reverse step was begun; -1189 end of the list
// (forwards); -1190 start of the list (backwards); -1 no slot or an unreadable
// name; -1197 an index, GOP or data read failed, the recording was not found,
// or its frame does not fit the frame buffer; -1198 a file did not open, or no
// search has loaded a disk.
int ZORV_FM_PLAY_SendFrameData(int32_t playerIndex, uint8_t* frame);
// -1188 a lead-in frame was built; 0 the frame of the reverse step; -1190 the
// list ended without it; otherwise as above.
int ZORV_FM_PLAY_ReadFrameBackData(int32_t playerIndex, uint8_t* frame);
// Points *frame at the slot's frame buffer and reads through the two above.
int ZORV_FM_PLAY_GetNextFrame(int32_t playerIndex, uint8_t** frame);
