// READ_PICTURE and WRITE_PICTURE requests with any record to a started,
// opened model card, into a client buffer that is whole, half mapped, no
// longer mapped, or a kernel address. Each must end with success, a refused
// record or an access violation (the one its record and buffer call for),
// and never with a fault of the kernel layer or of the card.
//
// Input: byte 0 bit 0 the direction (read / write), bits 1-2 the buffer
// (whole, half, gone, kernel); bytes 1-2 the width, 3-4 the height, 5 the
// index, 6 the target, 7-10 the kernel address's low bits; missing bytes are
// zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "cardmodel/card_model.h"
#include "driver/capdrv.h"
#include "driver/device_extension.h"
#include "driver/transfer/picture_transfer.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/user.h"
#include "zorv_le.h"

namespace {

using namespace capdrv;

constexpr size_t kWholeBytes = 1024 * 576 * 3 / 2;
constexpr size_t kHalfBytes = 4096;

struct Card {
  Card() : pnp(*Driver()), client({"admin", true, false}) {
    if (pnp.Add() != STATUS_SUCCESS) std::abort();
    kernel::CM_RESOURCE_LIST list = model.Resources();
    if (pnp.Start(list, list) != STATUS_SUCCESS) std::abort();
    ext = ExtensionOf(pnp.FunctionalDevice());
    std::string name(NarrowString(ext->DeviceName));
    if (kernel::DeviceHandle::Open(client, "\\\\.\\Pci3091Device" + name.substr(name.find("Device", 8) + 6),
                                   &handle) != STATUS_SUCCESS) {
      std::abort();
    }
    whole = static_cast<UCHAR*>(client.AllocateUserBuffer(kWholeBytes));
    half = static_cast<UCHAR*>(client.AllocateUserBuffer(kHalfBytes));
    gone = static_cast<UCHAR*>(client.AllocateUserBuffer(kHalfBytes));
    client.FreeUserBuffer(gone);
    irp = IoAllocateIrp(ext->DeviceObject->StackSize);
    irp->AssociatedIrp.SystemBuffer = input;
  }
  ~Card() {
    IoFreeIrp(irp);
    handle->Close();
    handle.reset();
    pnp.Remove();
  }
  static std::unique_ptr<LoadedDriver>& Driver() {
    static std::unique_ptr<LoadedDriver> driver = [] {
      NTSTATUS status;
      auto d = LoadedDriver::Load("\\Driver\\Capdrv", DriverEntry, &status);
      if (status != STATUS_SUCCESS) std::abort();
      return d;
    }();
    return driver;
  }

  cardmodel::CardModel model;
  kernel::PnpDevice pnp;
  kernel::UserProcess client;
  std::unique_ptr<kernel::DeviceHandle> handle;
  DEVICE_EXTENSION* ext = nullptr;
  UCHAR* whole = nullptr;
  UCHAR* half = nullptr;
  UCHAR* gone = nullptr;
  IRP* irp = nullptr;
  UCHAR input[sizeof(ZORV_PICTURE_TRANSFER)] = {};
};

ULONG AddressOf(const void* p) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Card* card = [] {
    auto* made = new Card;
    // The card goes, then the driver, before the kernel layer's own statics;
    // on a thread of its own, since the exiting thread's thread-local state
    // (the kernel layer's record of held locks) is gone by then.
    std::atexit([] {
      std::thread([] {
        delete card;
        Card::Driver().reset();
      }).join();
    });
    return made;
  }();
  static const uint64_t faults = KernelFaultCount();
  uint8_t in[11] = {};
  std::memcpy(in, data, size < sizeof in ? size : sizeof in);

  const TransferDirection direction = in[0] & 1 ? TransferDirection::kWrite : TransferDirection::kRead;
  const int buffer = (in[0] >> 1) & 3;
  ZORV_PICTURE_TRANSFER t{};
  t.Width = zorv::LoadLE16(in + 1);
  t.Height = zorv::LoadLE16(in + 3);
  t.Index = in[5];
  t.Target = in[6];
  switch (buffer) {
    case 0: t.Buffer = AddressOf(card->whole); break;
    case 1: t.Buffer = AddressOf(card->half); break;
    case 2: t.Buffer = AddressOf(card->gone); break;
    default: t.Buffer = zorv::LoadLE32(in + 7) | 0x80000000u; break;
  }
  UCHAR* record = card->input;
  zorv::StoreLE32(record, t.Index);
  zorv::StoreLE32(record + 4, t.Target);
  zorv::StoreLE32(record + 8, t.Width);
  zorv::StoreLE32(record + 12, t.Height);
  zorv::StoreLE32(record + 16, t.Buffer);

  // Called as the client's dispatch calls it: in the client's context.
  kernel::UserProcess* previous = kernel::detail::SetCurrentUserProcess(&card->client);
  ULONG_PTR information = 1;
  const NTSTATUS status = direction == TransferDirection::kWrite ? WritePicture(card->ext, card->irp, &information)
                                                                  : ReadPicture(card->ext, card->irp, &information);
  kernel::detail::SetCurrentUserProcess(previous);
  NTSTATUS expected = CheckPictureTransfer(t, direction);
  if (NT_SUCCESS(expected)) {
    const uint64_t bytes = PictureBytes(t);
    const bool fits = buffer == 0 ? bytes <= kWholeBytes : buffer == 1 ? bytes <= kHalfBytes : false;
    expected = fits ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
  }
  if (status != expected || information != 0) std::abort();
  if (KernelFaultCount() != faults || card->model.ProtocolFaults() != 0) std::abort();
  return 0;
}
