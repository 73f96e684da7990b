// GET_MEMORY_MAP, GET_DEVICE_ID and GET_CLOCK.
#include "driver/chip_access.h"
#include "driver/control/card_records.h"
#include "driver/control/control_handlers.h"
#include "driver/control/system_buffer.h"
#include "driver/time_base.h"

namespace capdrv {

namespace {

constexpr ULONG kRegChipControl = 0x14;
constexpr ULONG kIdentificationPresent = 1u << 6;
constexpr ULONG kIdentificationRequested = 1u << 7;
constexpr char kDefaultIdentification[] = "000010002000300";
static_assert(sizeof kDefaultIdentification == kIdentificationBytes);

// The offset is added to the full 64-bit address before truncation, so a carry past bit 31 is
// lost: 0x1FFFF0000 plus 0x80000 gives 0x00070000.
ULONG Low32(PHYSICAL_ADDRESS a, ULONG offset = 0) { return static_cast<ULONG>(a.QuadPart + offset); }

// Bytes 0-7: the low two bytes of registers 0x50, 0x54, 0x58 and 0x5C, when
// the chip has them; otherwise the chip is asked for them (bit 7 of 0x14)
// and the text is the default.
void ReadIdentification(PUCHAR registers, UCHAR text[kIdentificationBytes]) {
  // The register is read only once, so a call that finds bit 6 clear returns the default text even
  // though it has just set the request bit.
  if (!(ReadRegister(registers, kRegChipControl) & kIdentificationPresent)) {
    SetRegisterBits(registers, kRegChipControl, kIdentificationRequested);
    std::memcpy(text, kDefaultIdentification, kIdentificationBytes);
    return;
  }
  // Each register gives two bytes, low byte first: a value of 0x4142 at 0x50 puts 0x42 in byte 0
  // and 0x41 in byte 1.
  for (int i = 0; i < 4; ++i) {
    ULONG value = ReadRegister(registers, 0x50 + 4 * i);
    text[2 * i] = static_cast<UCHAR>(value);
    text[2 * i + 1] = static_cast<UCHAR>(value >> 8);
  }
  // The 8-byte copy includes the literal's NUL, so bytes 8-14 are '0' and byte 15 ends the text.
  std::memcpy(text + 8, "0000000", 8);
}

}  // namespace

NTSTATUS GetMemoryMap(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  ZORV_MEMORY_MAP m{};
  m.RegistersUser = UserAddressWord(&ext->RegistersUser);
  m.RegistersPhysical = Low32(ext->RegistersPhysical);
  for (int k = 0; k < 2; ++k) {
    m.PreviewUser[k] = UserAddressWord(&ext->PreviewBufferUser[k][0]);
    m.PreviewPhysical[k] = Low32(ext->PreviewBufferPhysical[k][0]);
    m.AudioSlotUser[k] = UserAddressWord(&ext->AudioSlotUser[k][0]);
    m.AudioSlotPhysical[k] = Low32(ext->AudioSlotPhysical[k][0]);
  }
  m.AudioAreaBytes = kAudioAreaBytes;
  m.MemoryWindowUser = UserAddressWord(&ext->RegistersUser, kMemoryWindowOffset);
  m.MemoryWindowPhysical = Low32(ext->RegistersPhysical, kMemoryWindowOffset);
  m.Word13 = 128;
  m.MemoryWindowBytes = kMemoryWindowOffset;
  m.EncoderBufferBytes = kEncoderBufferBytes;
  m.EncoderBufferUser = UserAddressWord(&ext->EncoderBufferUser);
  m.EncoderBufferPhysical = Low32(ext->EncoderBufferPhysical);
  // 45 × 36 × 16 = 25,920 bytes, one picture's vectors.
  m.MotionVectorBytes = 45 * 36 * 16;
  m.MotionVectorUser = UserAddressWord(&ext->EncoderBufferUser, kMotionVectorOffset);
  // The physical word is 0 when there is no encoder buffer, while the user word is filled in
  // either way.
  m.MotionVectorPhysical = ext->EncoderBuffer ? Low32(ext->EncoderBufferPhysical, kMotionVectorOffset) : 0;
  m.JpegBlockUser = UserAddressWord(&ext->JpegBlockUser);
  // The 88-byte record goes out whole, so the length reported below matches what was written.
  StoreWords(SystemBufferOf(irp), m);
  *information = sizeof m;
  return STATUS_SUCCESS;
}

NTSTATUS GetDeviceId(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  UCHAR* out = SystemBufferOf(irp);
  const ULONG head[] = {0x10B0, 0x818, 0x1000, 0x813, 0};
  for (int i = 0; i < 5; ++i) SetWordAt(out, i, head[i]);
  // The identification text lands at byte 20, after the five fixed head words written above.
  ReadIdentification(ext->Registers, out + offsetof(ZORV_DEVICE_ID, Identification));
  zorv::StoreLE32(out + offsetof(ZORV_DEVICE_ID, Word36), 1);
  zorv::StoreLE32(out + offsetof(ZORV_DEVICE_ID, Inputs), ext->InputCount);
  *information = sizeof(ZORV_DEVICE_ID);
  return STATUS_SUCCESS;
}

NTSTATUS GetClock(DEVICE_EXTENSION*, IRP* irp, ULONG_PTR* information) {
  // The counter is sampled once, so Counter and Milliseconds describe the same instant.
  const LONGLONG now = KeQueryPerformanceCounter(nullptr).QuadPart;
  const TimeBase base = CurrentTimeBase();
  UCHAR* out = SystemBufferOf(irp);
  zorv::StoreLE64(out + offsetof(ZORV_CLOCK_INFO, Counter), static_cast<ULONGLONG>(now));
  zorv::StoreLE64(out + offsetof(ZORV_CLOCK_INFO, Frequency), static_cast<ULONGLONG>(base.frequency));
  zorv::StoreLE64(out + offsetof(ZORV_CLOCK_INFO, CounterAtStart), static_cast<ULONGLONG>(base.start));
  zorv::StoreLE32(out + offsetof(ZORV_CLOCK_INFO, TicksPerMillisecond), base.ticksPerMillisecond);
  zorv::StoreLE32(out + offsetof(ZORV_CLOCK_INFO, TicksPerMicrosecond), base.ticksPerMicrosecond);
  zorv::StoreLE32(out + offsetof(ZORV_CLOCK_INFO, Milliseconds), MillisecondsAt(now));
  // Reserved is written out explicitly so that no input bytes left in the system buffer are
  // returned to the client.
  zorv::StoreLE32(out + offsetof(ZORV_CLOCK_INFO, Reserved), 0);
  *information = sizeof(ZORV_CLOCK_INFO);
  return STATUS_SUCCESS;
}

}  // namespace capdrv
