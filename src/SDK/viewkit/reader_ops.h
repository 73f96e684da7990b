// The calls file playback makes on the stream file library's readers, as a
// table, so that a test can play a scripted reader through the same code.
// Internal to the library.
#pragma once

#include <cstdint>

#include "SDK/storekit/reader/read_file.h"  // zorv::reader::FrameRun
#include "zorv_types.h"

namespace zorv {

struct ReaderOps {
  int (*initReader)(void** reader, uint8_t kind);
  int (*releaseReader)(void* reader);
  int (*openFile)(void* reader, const char* const* paths, int32_t count, ZORV_FILE_INFO* info);
  int (*closeFile)(void* reader);
  int (*getFileInfo)(void* reader, ZORV_FILE_INFO* info);
  int (*getPosition)(void* reader, uint32_t* ms);
  int (*setPosition)(void* reader, uint32_t ms);
  int (*seek)(void* reader, float fraction);
  int (*setLoop)(void* reader, uint8_t loop);
  int (*setReadOrder)(void* reader, uint8_t forward);
  int (*setReadKeyFrame)(void* reader, uint8_t keyFramesOnly);
  int (*getNextFrame)(void* reader, uint8_t** frame, uint32_t* size, uint32_t* ms);
  int (*getFirstRule)(void* reader, uint8_t** frame, uint32_t* size);
  int (*getNextRule)(void* reader, uint8_t** frame, uint32_t* size);
  int (*setRule)(void* reader, const uint8_t* ruleFrame, uint32_t size);
  int (*setFastSearch)(void* reader, int32_t flag, const ZORV_FAST_SEARCH* area, int32_t spare);
  int (*getTimeLine)(void* reader, ZORV_TIME_SEG** segments, uint32_t* bytes);
  // getNextFrame again and again, each read handed to run, until run answers
  // false; the last read's result. The library's readers take their lock once
  // for the run.
  int (*readRun)(void* reader, reader::FrameRun& run);
};

// The stream file library's ZORV_Read_* exports (reader_ops.cc).
extern const ReaderOps kStoreKitReader;

}  // namespace zorv
