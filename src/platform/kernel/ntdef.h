// The basic types, status codes and levels of the kernel layer, with the names
// the driver's code uses for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/plat_export.h"

namespace kernel {

using NTSTATUS = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using USHORT = uint16_t;
using CSHORT = int16_t;
using UCHAR = uint8_t;
using CCHAR = char;
using BOOLEAN = uint8_t;
using ULONG_PTR = uintptr_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using KIRQL = uint8_t;
using KAFFINITY = uint64_t;
using WCHAR = char16_t;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// LowPart and HighPart overlay the low and high 32 bits of QuadPart on a little-endian target;
// HighPart is signed, so it carries the sign of the whole value.
union LARGE_INTEGER {
  struct {
    uint32_t LowPart;
    int32_t HighPart;
  } u;
  LONGLONG QuadPart;
};
using PHYSICAL_ADDRESS = LARGE_INTEGER;

// For example, MakeLargeInteger(0x100000000) gives HighPart 1 and LowPart 0 on a little-endian
// target.
inline LARGE_INTEGER MakeLargeInteger(LONGLONG v) {
  LARGE_INTEGER r;
  r.QuadPart = v;
  return r;
}

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// Codes above 0x7FFFFFFF become negative once cast to the signed NTSTATUS, which is what
// NT_SUCCESS tests.
constexpr NTSTATUS STATUS_DATATYPE_MISALIGNMENT = static_cast<NTSTATUS>(0x80000002);
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000E);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009D);
constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184);

// Tests only the sign bit: STATUS_PENDING (0x103) counts as success, while
// STATUS_DATATYPE_MISALIGNMENT (0x80000002) and every 0xC... code count as failure.
inline bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

// Interrupt request levels: what may run on a processor while code runs at each.
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL DEVICE_LEVEL = 5;  // every interrupt routine runs here
constexpr KIRQL HIGH_LEVEL = 31;

// Packs the four characters with a in the top byte, so ALLOC_TAG('A','B','C','D') is 0x41424344.
// The cast through unsigned char stops a negative char from sign-extending into the higher bytes.
constexpr ULONG ALLOC_TAG(char a, char b, char c, char d) {
  return (static_cast<ULONG>(static_cast<unsigned char>(a)) << 24) |
         (static_cast<ULONG>(static_cast<unsigned char>(b)) << 16) |
         (static_cast<ULONG>(static_cast<unsigned char>(c)) << 8) |
         static_cast<ULONG>(static_cast<unsigned char>(d));
}

}  // namespace kernel
