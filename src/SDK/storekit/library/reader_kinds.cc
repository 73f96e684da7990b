#include "reader_kinds.h"

#include <new>

#include "reader/zorv_read_file.h"

ZORV_ReadFile* CreateReaderOfKind(uint8_t kind) {
  if (kind == 0) return new (std::nothrow) ZORVReadFile();
  return nullptr;  // no recorder-disk reader in this build
}
