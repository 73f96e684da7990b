// Moving records between a request's system buffer and the driver. The
// records of the control requests are sequences of little-endian u32 words
// (word n at byte 4n); the dispatcher has checked the buffer's lengths before
// a handler reads or writes them.
#pragma once

#include <cstring>
#include <type_traits>

#include "driver/device_extension.h"
#include "zorv_le.h"

namespace capdrv {

inline UCHAR* SystemBufferOf(IRP* irp) { return static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer); }

// A request's buffer and the lengths it came with.
struct RequestView {
  UCHAR* buffer;
  ULONG inputLength;
  ULONG outputLength;
};
inline RequestView ViewOf(IRP* irp) {
  const IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
  return {SystemBufferOf(irp), s->Parameters.DeviceIoControl.InputBufferLength,
          s->Parameters.DeviceIoControl.OutputBufferLength};
}

// A user address as the records carry it: the client's addresses lie below
// 2 GiB. Read atomically: cleanup may be forgetting it meanwhile.
inline ULONG UserAddressWord(void** address, ULONG offset = 0) {
  void* p = InterlockedCompareExchangePointer(address, nullptr, nullptr);
  return p ? static_cast<ULONG>(reinterpret_cast<uintptr_t>(p) + offset) : 0;
}

inline ULONG WordAt(const UCHAR* buffer, int word) { return zorv::LoadLE32(buffer + 4 * word); }
inline void SetWordAt(UCHAR* buffer, int word, ULONG value) { zorv::StoreLE32(buffer + 4 * word, value); }

// The first `words` words of a record made only of u32 words.
template <class Record>
void LoadWords(const UCHAR* in, Record* record, int words = sizeof(Record) / 4) {
  static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) % 4 == 0);
  for (int i = 0; i < words; ++i) {
    ULONG value = WordAt(in, i);
    std::memcpy(reinterpret_cast<UCHAR*>(record) + 4 * i, &value, 4);
  }
}

template <class Record>
void StoreWords(UCHAR* out, const Record& record, int words = sizeof(Record) / 4) {
  static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) % 4 == 0);
  for (int i = 0; i < words; ++i) {
    ULONG value;
    std::memcpy(&value, reinterpret_cast<const UCHAR*>(&record) + 4 * i, 4);
    SetWordAt(out, i, value);
  }
}

}  // namespace capdrv
