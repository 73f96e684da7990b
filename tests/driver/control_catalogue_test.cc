// The catalogue through DeviceHandle: every code, the unassigned functions
// and foreign codes, each with input and output lengths exact, 4 short, 4
// long and 0, before and after START. A request refused for its lengths, its
// channel or the started flag changes nothing: not the stored records, not
// the slots, not one access to the card. Configuration requests refused for
// their output length alone have applied their settings.
#include <gtest/gtest.h>

#include <string>

#include "control_fixture.h"

namespace capdrv::testing {
namespace {

constexpr ULONG kAny = 0xFFFFFFFFu;

enum class Answer {
  kDone,        // success with the catalogue's output length (0 for "any")
  kNoBytes,     // success with 0 bytes
  kWaits,       // parks: completes cancelled once cancelled
  kRefused,     // STATUS_INVALID_PARAMETER: the capture request without a stored request,
                // a picture transfer of an all-zero record (no picture size)
};

struct Code {
  const char* name;
  ULONG code;
  ULONG in, out;  // exact lengths, or kAny
  bool started;
  bool appliesBeforeOutputCheck;  // a configuration request
  Answer answer;
  ULONG anyIn = 8;   // the length sent where any input length goes
  ULONG anyOut = 8;  // and any output length
};

const Code kCodes[] = {
    {"START", IOCTL_ZORV_START, kAny, kAny, false, false, Answer::kDone},
    {"STOP", IOCTL_ZORV_STOP, kAny, kAny, false, false, Answer::kDone},
    {"WAIT_EVENT", IOCTL_ZORV_WAIT_EVENT, kAny, 20, true, false, Answer::kWaits},
    {"GET_MEMORY_MAP", IOCTL_ZORV_GET_MEMORY_MAP, kAny, 88, false, false, Answer::kDone},
    {"WAIT_LIVE", IOCTL_ZORV_WAIT_LIVE, kAny, 40, true, false, Answer::kWaits},
    {"WAIT_STREAM", IOCTL_ZORV_WAIT_STREAM, kAny, 100, true, false, Answer::kWaits},
    {"SET_VIDEO_INPUT", IOCTL_ZORV_SET_VIDEO_INPUT, 44, 44, false, true, Answer::kDone},
    {"SET_MAIN_ENCODER", IOCTL_ZORV_SET_MAIN_ENCODER, 452, 452, false, true, Answer::kDone},
    {"SET_PREVIEW", IOCTL_ZORV_SET_PREVIEW, 408, 408, false, true, Answer::kDone},
    {"GET_DEVICE_ID", IOCTL_ZORV_GET_DEVICE_ID, kAny, 44, false, false, Answer::kDone},
    {"SET_MV", IOCTL_ZORV_SET_MV, 1056, 1056, false, true, Answer::kDone},
    {"SET_OSD", IOCTL_ZORV_SET_OSD, 73780, kAny, false, false, Answer::kNoBytes, 8, 73780},
    {"COMMAND", IOCTL_ZORV_COMMAND, 208, kAny, false, false, Answer::kNoBytes, 8, 208},
    {"READ_PICTURE", IOCTL_ZORV_READ_PICTURE, 20, kAny, true, false, Answer::kRefused},
    {"WRITE_PICTURE", IOCTL_ZORV_WRITE_PICTURE, 20, kAny, true, false, Answer::kRefused},
    {"GET_CLOCK", IOCTL_ZORV_GET_CLOCK, kAny, 40, false, false, Answer::kDone},
    {"SET_SUB_ENCODER", IOCTL_ZORV_SET_SUB_ENCODER, 452, 452, false, true, Answer::kDone},
    {"GET_STATUS_EVENT", IOCTL_ZORV_GET_STATUS_EVENT, kAny, 12, false, false, Answer::kDone},
    {"WAIT_STATUS_EVENT", IOCTL_ZORV_WAIT_STATUS_EVENT, kAny, 12, false, false, Answer::kWaits},
    {"SET_PAUSE", IOCTL_ZORV_SET_PAUSE, 8, kAny, false, false, Answer::kDone},
    {"SET_SNAPSHOT", IOCTL_ZORV_SET_SNAPSHOT, 52, 52, false, true, Answer::kDone},
    {"WAIT_SNAPSHOT", IOCTL_ZORV_WAIT_SNAPSHOT, kAny, 36, true, false, Answer::kWaits},
    {"WAIT_MOTION", IOCTL_ZORV_WAIT_MOTION, kAny, 76, false, false, Answer::kWaits},
    {"CAPTURE_PICTURE", IOCTL_ZORV_CAPTURE_PICTURE, kAny, 56, false, false, Answer::kRefused, 16},
    {"SET_PREVIEW_MULTI", IOCTL_ZORV_SET_PREVIEW_MULTI, 772, 772, false, true, Answer::kDone},
    {"SET_MAIN_ENCODER_MULTI", IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, 1476, 1476, false, true, Answer::kDone},
    {"SET_SUB_ENCODER_MULTI", IOCTL_ZORV_SET_SUB_ENCODER_MULTI, 1476, 1476, false, true, Answer::kDone},
};
static_assert(sizeof kCodes / sizeof kCodes[0] == 27);

// The four lengths of each side: exact, 4 short, 4 long, 0.
std::vector<ULONG> Lengths(ULONG exact, ULONG any) {
  const ULONG e = exact == kAny ? any : exact;
  return {e, e - 4, e + 4, 0};
}

class ControlCatalogue : public ControlTest {
 protected:
  struct Outcome {
    NTSTATUS status;
    ULONG bytes;
  };
  // Sends the request and, if it parks, cancels it.
  Outcome Run(ULONG code, ULONG in, ULONG out, bool* parked) {
    Bytes input(in, 0);
    PendingControl p = card_->handle->ControlAsync(code, input.data(), in, out);
    *parked = !p.Completed();
    if (*parked) p.Cancel();
    EXPECT_TRUE(p.Wait(5000));
    return {p.Status(), p.BytesReturned()};
  }
  bool Started() { return InterlockedRead(&Ext()->Started) != 0; }

  // Every length pair of every code; `started` is the flag during the pass.
  void Walk() {
    const bool started = Started();
    for (const Code& c : kCodes) {
      for (ULONG in : Lengths(c.in, c.anyIn)) {
        for (ULONG out : Lengths(c.out, c.anyOut)) {
          SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(in) + " out " + std::to_string(out));
          const bool inFits = c.in == kAny || in == c.in;
          const bool outFits = c.out == kAny || out == c.out;
          const bool refused = !inFits || (!outFits && !c.appliesBeforeOutputCheck) || (c.started && !started) ||
                               (c.code == IOCTL_ZORV_CAPTURE_PICTURE && in < 16);
          const Bytes before = StoredState(Ext());
          const uint64_t accesses = Model().Accesses();
          bool parked = false;
          const Outcome o = Run(c.code, in, out, &parked);
          if (refused) {
            EXPECT_EQ(o.status, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(o.bytes, 0u);
            EXPECT_FALSE(parked);
            EXPECT_EQ(StoredState(Ext()), before) << "nothing changed";
            EXPECT_EQ(Model().Accesses(), accesses) << "the card untouched";
            continue;
          }
          if (!outFits) {  // applied, then refused for the output
            EXPECT_EQ(o.status, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(o.bytes, 0u);
            continue;
          }
          switch (c.answer) {
            case Answer::kDone:
              EXPECT_EQ(o.status, STATUS_SUCCESS);
              EXPECT_EQ(o.bytes, c.out == kAny ? 0u : c.out);
              break;
            case Answer::kNoBytes:
              EXPECT_EQ(o.status, STATUS_SUCCESS);
              EXPECT_EQ(o.bytes, c.code == IOCTL_ZORV_SET_OSD && out == 73780 ? 73780u : 0u);
              break;
            case Answer::kWaits:
              EXPECT_TRUE(parked);
              EXPECT_EQ(o.status, STATUS_CANCELLED);
              EXPECT_EQ(o.bytes, 0u);
              break;
            case Answer::kRefused:
              EXPECT_EQ(o.status, STATUS_INVALID_PARAMETER);
              EXPECT_EQ(o.bytes, 0u);
              break;
          }
          // START and STOP change the flag: the pass goes on as it began.
          if (Started() != started) {
            Run(started ? IOCTL_ZORV_START : IOCTL_ZORV_STOP, 0, 0, &parked);
          }
        }
      }
    }
  }
};

TEST_F(ControlCatalogue, EveryCodeAndLengthBeforeAndAfterStart) {
  ASSERT_FALSE(Started());
  Walk();
  bool parked;
  Run(IOCTL_ZORV_START, 0, 0, &parked);
  ASSERT_TRUE(Started());
  Walk();
  EXPECT_EQ(KernelFaultCount(), baseline_.faults) << LastKernelFault();
}

TEST_F(ControlCatalogue, CodesOutsideTheCatalogueAreInvalidDeviceRequests) {
  std::vector<ULONG> foreign;
  for (ULONG f : {0x800u, 0x80Du, 0x81Au, 0x81Bu, 0x81Cu, 0x81Du, 0x81Eu, 0x81Fu, 0x823u}) {
    foreign.push_back(ZorvControlCode(f));
  }
  foreign.push_back(CTL_CODE(0x22, 0x801, METHOD_BUFFERED, FILE_READ_ACCESS));   // another device type
  foreign.push_back(CTL_CODE(0x8000, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS));  // another access
  foreign.push_back(IOCTL_ZORV_START + 1);                                        // another method
  for (ULONG code : foreign) {
    for (ULONG in : {0u, 8u, 208u}) {
      SCOPED_TRACE(code);
      const uint64_t accesses = Model().Accesses();
      Reply r = Send(code, Bytes(in), 100);
      EXPECT_EQ(r.status, STATUS_INVALID_DEVICE_REQUEST);
      EXPECT_EQ(r.bytes, 0u);
      EXPECT_EQ(Model().Accesses(), accesses);
    }
  }
}

TEST_F(ControlCatalogue, ChannelSixteenIsRefusedWithNothingChanged) {
  struct Request {
    const char* name;
    ULONG code;
    size_t bytes;
    size_t channelOffset;
  };
  const Request requests[] = {
      {"video input", IOCTL_ZORV_SET_VIDEO_INPUT, 44, 0},   {"main", IOCTL_ZORV_SET_MAIN_ENCODER, 452, 0},
      {"sub", IOCTL_ZORV_SET_SUB_ENCODER, 452, 0},          {"preview", IOCTL_ZORV_SET_PREVIEW, 408, 0},
      {"mv", IOCTL_ZORV_SET_MV, 1056, 0},                   {"snapshot", IOCTL_ZORV_SET_SNAPSHOT, 52, 0},
      {"osd", IOCTL_ZORV_SET_OSD, 73780, 8},                {"command", IOCTL_ZORV_COMMAND, 208, 0},
  };
  for (const Request& r : requests) {
    for (ULONG channel : {16u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(r.name);
      Bytes in(r.bytes, 0xFF);
      zorv::StoreLE32(in.data() + r.channelOffset, channel);
      const Bytes before = StoredState(Ext(), r.code == IOCTL_ZORV_SET_OSD);
      const uint64_t accesses = Model().Accesses();
      Reply reply = Send(r.code, in);
      EXPECT_EQ(reply.status, STATUS_INVALID_PARAMETER);
      EXPECT_EQ(reply.bytes, 0u);
      EXPECT_EQ(StoredState(Ext(), r.code == IOCTL_ZORV_SET_OSD), before);
      EXPECT_EQ(Model().Accesses(), accesses);
    }
  }
}

TEST_F(ControlCatalogue, OnlyAdministratorsOpenTheCard) {
  UserProcess guest(OrdinaryUser());
  std::unique_ptr<DeviceHandle> handle;
  EXPECT_EQ(DeviceHandle::Open(guest, card_->card.ClientName(), &handle), STATUS_ACCESS_DENIED);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace capdrv::testing
