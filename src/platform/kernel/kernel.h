// Everything a driver uses of the kernel layer.
#pragma once

#include "platform/kernel/debug_print.h"
#include "platform/kernel/device.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/io_space.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/ntdef.h"
#include "platform/kernel/remove_lock.h"
#include "platform/kernel/resources.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/system_time.h"
#include "platform/kernel/timer.h"
#include "platform/kernel/user_access.h"
