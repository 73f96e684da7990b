/*
 * Fills the playback reader table with the stream file library's read exports, plus one adapter
 * for the frame run, which the library exports no function for.
 */
#include "reader_ops.h"

#include "SDK/storekit/library/export_guard.h"
#include "ZORV_StoreKit.h"

namespace zorv {

namespace {

// The reader's own run, which has no export, guarded as the exports are.
int StoreKitReadRun(void* reader, reader::FrameRun& run) {
  return storekit::CallGuarded<ZORV_ReadFile>(
      reader, [&](ZORV_ReadFile& r) { return r.ReadRun(run); }, ZORV_ERR_NO_MEMORY);
}

}  // namespace

// The table is filled by position, so this order must match the fields of ReaderOps one for one;
// StoreKitReadRun takes the readRun slot.
const ReaderOps kStoreKitReader{
    ZORV_Read_InitReader,   ZORV_Read_ReleaseReader, ZORV_Read_OpenFile,       ZORV_Read_CloseFile,
    ZORV_Read_GetFileInfo,  ZORV_Read_GetPosition,   ZORV_Read_SetPosition,    ZORV_Read_Seek,
    ZORV_Read_SetLoop,      ZORV_Read_SetReadOrder,  ZORV_Read_SetReadKeyFrame, ZORV_Read_GetNextFrame,
    ZORV_Read_GetFirstRule, ZORV_Read_GetNextRule,   ZORV_Read_SetRule,        ZORV_Read_SetFastSearch,
    ZORV_Read_GetTimeLine,  StoreKitReadRun};

}  // namespace zorv
