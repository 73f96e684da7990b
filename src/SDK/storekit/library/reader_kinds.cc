/*
 * Makes a new reader for the kind that ZORV_Read_InitReader asks for.
 */
#include "reader_kinds.h"

#include <new>

#include "reader/zorv_read_file.h"
#include "recdisk/read_dev_file.h"

ZORV_ReadFile* CreateReaderOfKind(uint8_t kind) {
  // With nothrow, a failed allocation gives null instead of throwing, and ZORV_Read_InitReader
  // then answers -1.
  if (kind == 0) return new (std::nothrow) ZORVReadFile();
  return CreateDevFileReader();
}
