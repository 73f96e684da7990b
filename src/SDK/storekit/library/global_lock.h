// The stream file library's one process-wide lock, made when the library is
// loaded and destroyed when it is unloaded. Only the recorder-disk reader takes
// it, while it claims a player slot; every other reader has its own lock.
#pragma once

#include "zorv_lock.h"

// Null before the library's entry routine ran or after it unloaded.
ZORVCritSec* StorekitGlobalLock();
