// Sequences of control requests to a started model card: each input is read
// as requests of (code, input length, output length, bytes). Every request
// must complete exactly once (a parked one once it is cancelled at the end of
// the input), and the kernel layer must see no fault of the driver's; faults
// that the card model counts as the client's misuse of raw chip access are
// set apart. Picture transfers go to a whole client buffer, to one no longer
// mapped, or to a kernel address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "cardmodel/card_model.h"
#include "control_input.h"
#include "driver/capdrv.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/user.h"
#include "zorv_le.h"

namespace {

using namespace kernel;
using control_fuzz::Code;
using control_fuzz::kCodeCount;
using control_fuzz::kCodes;
using control_fuzz::kRequestHeaderBytes;

constexpr size_t kMaxRequestsPerInput = 24;

// The card, opened once for the process by an administrator.
struct Card {
  std::unique_ptr<LoadedDriver> driver;
  std::unique_ptr<cardmodel::CardModel> model;
  std::unique_ptr<PnpDevice> pnp;
  std::unique_ptr<UserProcess> client;
  std::unique_ptr<DeviceHandle> handle;
  void* wholeBuffer = nullptr;
  void* goneBuffer = nullptr;
};
Card* g_card = nullptr;

void Fail(const char* what) {
  fprintf(stderr, "control fuzz: %s (%s)\n", what, LastKernelFault());
  std::abort();
}

// A length: the catalogue's most of the time, else any the input names.
ULONG LengthOf(uint8_t selector, uint16_t any, ULONG exact) {
  if (selector < 192) return exact;
  return any % 80000;
}

// The command block's raw writes (registers, indirect registers) reach the
// chip as the client's own: they are turned into the matching reads, which
// exercise the same bounds.
void TameRawWrites(ULONG code, std::vector<uint8_t>& in) {
  if (code != capdrv::IOCTL_ZORV_COMMAND || in.size() < 8) return;
  const ULONG sub = zorv::LoadLE32(in.data() + 4);
  if (sub == 29 || sub == 26) zorv::StoreLE32(in.data() + 4, sub + 1);
}

// A picture transfer's client buffer (word 4) is one of the client's: a
// whole one (room for the largest picture), one given back (no longer
// mapped), or an address in the kernel's range; byte 16 picks which.
constexpr size_t kWholePictureBytes = 1024 * 576 * 3 / 2;
void TameTransfers(ULONG code, std::vector<uint8_t>& in) {
  if ((code != capdrv::IOCTL_ZORV_READ_PICTURE && code != capdrv::IOCTL_ZORV_WRITE_PICTURE) || in.size() < 20) return;
  const ULONG given = zorv::LoadLE32(in.data() + 16);
  ULONG buffer = given | 0x80000000u;
  if (in[16] % 3 == 0) buffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(g_card->wholeBuffer));
  if (in[16] % 3 == 1) buffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(g_card->goneBuffer));
  zorv::StoreLE32(in.data() + 16, buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto* card = new Card;
  NTSTATUS status = 0;
  card->driver = LoadedDriver::Load("\\Driver\\Capdrv", capdrv::DriverEntry, &status);
  if (!card->driver) Fail("driver load");
  card->model = std::make_unique<cardmodel::CardModel>(cardmodel::CardModel::Board(8));
  card->pnp = std::make_unique<PnpDevice>(*card->driver);
  CM_RESOURCE_LIST list = card->model->Resources();
  if (card->pnp->Add() != STATUS_SUCCESS || card->pnp->Start(list, list) != STATUS_SUCCESS) Fail("card start");
  card->client = std::make_unique<UserProcess>(CallerIdentity{"admin", true, false});
  if (DeviceHandle::Open(*card->client, "\\\\.\\Pci3091Device0", &card->handle) != STATUS_SUCCESS) Fail("open");
  card->wholeBuffer = card->client->AllocateUserBuffer(kWholePictureBytes);
  card->goneBuffer = card->client->AllocateUserBuffer(4096);
  card->client->FreeUserBuffer(card->goneBuffer);
  g_card = card;
  // On a thread of its own: the exiting thread's thread-local state (the
  // spin locks it holds) is gone by the time the exit handlers run.
  std::atexit([] {
    std::thread([] {
      g_card->handle.reset();
      g_card->pnp->Remove();
      g_card->pnp.reset();
      g_card->client.reset();
      g_card->model.reset();
      g_card->driver.reset();
    }).join();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DeviceHandle& handle = *g_card->handle;
  const uint64_t faults = KernelFaultCount() - g_card->model->ProtocolFaults();
  ULONG bytes = 0;
  handle.Control(capdrv::IOCTL_ZORV_START, nullptr, 0, nullptr, 0, &bytes);
  std::vector<PendingControl> sent;
  size_t at = 0;
  while (at + kRequestHeaderBytes <= size && sent.size() < kMaxRequestsPerInput) {
    const Code& c = kCodes[data[at] % kCodeCount];
    const ULONG in = LengthOf(data[at + 1], zorv::LoadLE16(data + at + 2), c.in);
    const ULONG out = LengthOf(data[at + 4], zorv::LoadLE16(data + at + 5), c.out);
    at += kRequestHeaderBytes;
    std::vector<uint8_t> input(in, 0);
    const size_t given = std::min<size_t>(in, size - at);
    if (given) std::memcpy(input.data(), data + at, given);
    at += given;
    TameRawWrites(c.code, input);
    TameTransfers(c.code, input);
    sent.push_back(handle.ControlAsync(c.code, input.data(), in, out));
  }
  for (PendingControl& p : sent) {
    if (!p.Completed()) p.Cancel();
    if (!p.Wait(10000)) Fail("a request did not complete");
    if (p.BytesReturned() > p.Output().size()) Fail("more bytes than the output holds");
  }
  if (KernelFaultCount() - g_card->model->ProtocolFaults() != faults) Fail("kernel fault");
  return 0;
}
