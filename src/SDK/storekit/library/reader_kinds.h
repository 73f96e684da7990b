// The readers behind ZORV_Read_InitReader, by kind.
#pragma once

#include <cstdint>

#include "reader/read_file.h"

// Kind 0: a list of stream files; any other kind: a recorder disk. Null when
// the reader cannot be created.
ZORV_ReadFile* CreateReaderOfKind(uint8_t kind);
