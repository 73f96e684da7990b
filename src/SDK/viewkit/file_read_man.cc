#include "file_read_man.h"

#include "zorv_errors.h"

int32_t FileReadMan::RegPlayStatusMsg(ZORV_PlayStatusMsgCB callback, uint32_t user1, uint32_t user2) {
  callback_ = callback;
  user1_ = user1;
  user2_ = user2;
  return ZORV_OK;
}

int32_t FileReadMan::OpenFile(const char* const*, int32_t, uint32_t*, uint8_t) { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::Resume() { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::Pause() { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::Play() { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::FastPlay(int32_t) { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::FastPlayBack() { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::FrameBack() { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::FrameGO() { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::Stop() { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::Seek(float) { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::SetPosition(uint32_t) { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::GetPosition(uint32_t*) { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::SetLoop(uint8_t) { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::GetFileInfo(uint32_t*, uint32_t*) { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::CloseFile() { return ZORV_OK; }
int32_t FileReadMan::SetRule(const uint8_t*, uint32_t) { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::GetFirstRule(uint8_t**, uint32_t*) { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::GetNextRule(uint8_t**, uint32_t*) { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::GetTimeLine(ZORV_TIME_SEG**, uint32_t*) { return ZORV_ERR_NO_READER; }
int32_t FileReadMan::SetFastSearch(int32_t, const ZORV_FAST_SEARCH*, int32_t) { return ZORV_ERR_NO_READER; }
