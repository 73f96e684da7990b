// Resource lists: what the system assigned a device (memory ranges,
// interrupts), handed to the driver with the start request.
#pragma once

#include "platform/kernel/ntdef.h"

namespace kernel {

constexpr UCHAR CmResourceTypeNull = 0;
constexpr UCHAR CmResourceTypePort = 1;
constexpr UCHAR CmResourceTypeInterrupt = 2;
constexpr UCHAR CmResourceTypeMemory = 3;

constexpr UCHAR CmResourceShareDeviceExclusive = 1;
constexpr UCHAR CmResourceShareDriverExclusive = 2;
constexpr UCHAR CmResourceShareShared = 3;

constexpr USHORT CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE = 0;
constexpr USHORT CM_RESOURCE_INTERRUPT_LATCHED = 1;

struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Memory;
    struct {
      ULONG Level;
      ULONG Vector;
      KAFFINITY Affinity;
    } Interrupt;
  } u;
};

// Room for a fixed number of descriptors (a card has two).
constexpr int kMaxPartialDescriptors = 8;

struct CM_PARTIAL_RESOURCE_LIST {
  USHORT Version;
  USHORT Revision;
  ULONG Count;
  CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[kMaxPartialDescriptors];
};

struct CM_FULL_RESOURCE_DESCRIPTOR {
  ULONG InterfaceType;
  ULONG BusNumber;
  CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};

struct CM_RESOURCE_LIST {
  ULONG Count;
  CM_FULL_RESOURCE_DESCRIPTOR List[1];
};

PLAT_API CM_PARTIAL_RESOURCE_DESCRIPTOR MemoryResource(PHYSICAL_ADDRESS start, ULONG length);
PLAT_API CM_PARTIAL_RESOURCE_DESCRIPTOR InterruptResource(ULONG vector, ULONG level,
                                                          KAFFINITY affinity, bool latched,
                                                          bool shared);
// One full descriptor holding the given partial ones, in order.
PLAT_API CM_RESOURCE_LIST MakeResourceList(const CM_PARTIAL_RESOURCE_DESCRIPTOR* descriptors,
                                           ULONG count);

}  // namespace kernel
