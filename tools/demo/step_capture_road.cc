// Step: the capture road. The driver runs a card model whose four internal
// channels capture their moving test patterns; a client switches on a main
// and a sub stream on each (through the scheduler's functions, which the
// configuration requests call) and reads every unit through WAIT_STREAM from
// the mapped stream ring, for five seconds of virtual time. Each stream is
// cut into container frames and decoded through the media codec library; the
// pictures must be the card's own reconstructions.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ZORV_MediaKit.h"
#include "cardmodel/card_model.h"
#include "demo_steps.h"
#include "driver/capdrv.h"
#include "driver/time_base.h"
#include "h264cut/annexb_cut.h"
#include "platform/clock/virtual_clock.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/user.h"
#include "road/picture_compare.h"
#include "support/card_capture.h"

namespace demo {

namespace {

using namespace kernel;
using zorv::h264cut::Bytes;
using zorv::test::StreamSetting;
using road::Psnr;

struct Plan {
  const char* what;
  ULONG channel;
  StreamSetting main;
  StreamSetting sub;
};

StreamSetting Stream(ULONG resolution, ULONG frameRate, ULONG rateControlMode, ULONG bitrate = 0) {
  StreamSetting s;
  s.resolution = resolution;
  s.frameRate = frameRate;
  s.rateControlMode = rateControlMode;
  if (bitrate) s.bitrate = bitrate;
  return s;
}

const Plan kPlans[] = {
    {"704x576 under rate control at 300 kbit/s, sub 352x288 at QP 28", 0, Stream(6, 25, 0, 300'000), Stream(3, 12, 2)},
    {"352x288 and sub 176x144 at QP 28", 1, Stream(3, 25, 2), Stream(1, 12, 2)},
    {"720x576 under rate control at 400 kbit/s (extended mode), sub 176x144 at QP 28", 2, Stream(7, 25, 1, 400'000), Stream(1, 20, 2)},
    {"176x144 and sub 88x72 at QP 28", 3, Stream(1, 25, 2), Stream(0, 20, 2)},
};

uint64_t Hash(const uint8_t* data, size_t n) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), n));
}

// What the card reported of each encode, by channel and the channel's count
// of encodes (the first word of each record's chip data).
struct Encodes {
  struct Note {
    uint64_t hash;
    double psnr;
  };
  std::mutex lock;
  std::map<uint64_t, Note> notes;
  static uint64_t Key(ULONG channel, ULONG frame) { return uint64_t{channel} << 32 | frame; }
};

struct StreamRead {
  Bytes annexB;
  std::vector<uint64_t> slices;  // Encodes keys, in order
  uint64_t bytesLater = 0;  // from the third second on, the rate control settled
  int idr = 0;
};

// Decodes one stream through the media codec library; counts the pictures
// equal to the card's reconstruction and the lowest PSNR against what the
// card coded.
bool Decode(const StreamRead& s, Encodes& encodes, int* same, double* lowest) {
  const std::vector<Bytes> frames = zorv::h264cut::CutIntoFrames(s.annexB, 40);
  if (frames.size() != s.slices.size()) return Fail("%zu frames for %zu slices", frames.size(), s.slices.size());
  void* decoder = nullptr;
  if (ZORV_VideoDec_Init(&decoder) != 0) return Fail("ZORV_VideoDec_Init");
  bool ok = true;
  for (size_t i = 0; ok && i < frames.size(); ++i) {
    ZORV_VIDEO_PICTURE picture{};
    if (ZORV_VideoDec_Decode(decoder, frames[i].data(), static_cast<int32_t>(frames[i].size()), &picture) != 0) {
      ok = Fail("frame %zu did not decode", i);
      break;
    }
    std::lock_guard<std::mutex> guard(encodes.lock);
    const auto it = encodes.notes.find(s.slices[i]);
    if (it == encodes.notes.end()) continue;
    *same += Hash(picture.data, picture.size) == it->second.hash;
    *lowest = std::min(*lowest, it->second.psnr);
  }
  ZORV_VideoDec_Release(decoder);
  return ok;
}

bool RunRoad(LoadedDriver& driver) {
  cardmodel::CardModel model;
  Encodes encodes;
  model.SetEncodeObserver([&](const cardmodel::EncodeReport& r) {
    const Encodes::Note n{Hash(r.reconstruction.data.data(), r.reconstruction.data.size()),
                          Psnr(r.reconstruction.data, r.coded.data)};
    std::lock_guard<std::mutex> guard(encodes.lock);
    encodes.notes[Encodes::Key(static_cast<ULONG>(r.channel), r.frame)] = n;
  });
  PnpDevice pnp(driver);
  const CM_RESOURCE_LIST resources = model.Resources();
  if (pnp.Add() != STATUS_SUCCESS || pnp.Start(resources, resources) != STATUS_SUCCESS) {
    return Fail("the card did not start");
  }
  capdrv::DEVICE_EXTENSION* ext = capdrv::ExtensionOf(pnp.FunctionalDevice());
  const std::string link = NarrowString(ext->LinkName);
  UserProcess client({"admin", true, false});
  std::unique_ptr<DeviceHandle> handle;
  if (DeviceHandle::Open(client, "\\\\.\\" + link.substr(link.rfind('\\') + 1), &handle) != STATUS_SUCCESS) {
    pnp.Remove();
    return Fail("open");
  }
  zorv::test::ApplyStartDefaults(ext);
  for (const Plan& p : kPlans) {
    zorv::test::EnableMainStream(ext, p.channel, p.main);
    zorv::test::EnableSubStream(ext, p.channel, p.sub);
  }
  const ULONG start = capdrv::GetMilliseconds();
  std::map<int, StreamRead> streams;
  uint64_t units = 0;
  zorv::test::StreamUnit u;
  while (capdrv::GetMilliseconds() - start < 5000) {
    if (zorv::test::WaitStream(*handle, &u) != STATUS_SUCCESS) break;
    ++units;
    StreamRead& s = streams[static_cast<int>(2 * u.record.Channel + (u.Stream() != 0))];
    s.annexB.insert(s.annexB.end(), u.bytes.begin(), u.bytes.end());
    if (u.record.Milliseconds >= start + 2000) s.bytesLater += u.record.Length;
    if (u.IsSlice()) {
      s.slices.push_back(Encodes::Key(u.record.Channel, u.record.ChipData[0]));
      s.idr += u.Kind() == capdrv::kUnitISlice;
    }
  }
  const double seconds = (capdrv::GetMilliseconds() - start) / 1000.0;
  Say("%" PRIu64 " units read through WAIT_STREAM in %.1f s of virtual time, %" PRIu64 " encodes on the card", units,
      seconds, model.EncodesCompleted());
  bool ok = units > 0;
  for (const Plan& p : kPlans) {
    for (int sub = 0; sub < 2; ++sub) {
      const StreamRead& s = streams[static_cast<int>(2 * p.channel + sub)];
      int same = 0;
      double lowest = INFINITY;
      ok = Decode(s, encodes, &same, &lowest) && ok;
      Say("channel %u %s: %zu pictures (%d IDR), %.0f kbit/s; %d decode to the card's pictures, lowest PSNR %.1f dB",
          p.channel, sub ? "sub " : "main", s.slices.size(), s.idr,
          static_cast<double>(s.bytesLater) * 8 / (seconds - 2) / 1000, same, lowest);
      if (same != static_cast<int>(s.slices.size()) || s.slices.size() < 20) ok = Fail("channel %u", p.channel);
    }
    Say("  (%s)", p.what);
  }
  handle->Close();
  pnp.Remove();
  return ok && model.DmaFaults() == 0 && model.ProtocolFaults() == 0;
}

}  // namespace

bool RunCaptureRoad() {
  // Virtual time, moving while this thread waits: the card's 25 pictures a
  // second and the encoder's time, exactly, at whatever speed the machine has.
  plat::VirtualClock clock(plat::VirtualClock::Options{0, true});
  clock.RegisterCurrentThread();
  const uint64_t faultsBefore = KernelFaultCount();
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  std::unique_ptr<LoadedDriver> driver = LoadedDriver::Load("\\Driver\\Capdrv", capdrv::DriverEntry, &status);
  bool ok = driver && RunRoad(*driver);
  driver.reset();
  clock.UnregisterCurrentThread();
  if (KernelFaultCount() != faultsBefore) ok = Fail("kernel fault: %s", LastKernelFault());
  return ok;
}

}  // namespace demo
