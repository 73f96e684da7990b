// SET_OSD: what each command leaves in the display state of the channel's
// main or sub stream, and the requests it refuses without changing anything.
#include <gtest/gtest.h>

#include "control_fixture.h"

namespace capdrv::testing {
namespace {

// The record is 73780 bytes: the line or bitmap data starts at byte 8240, and its length is the
// 32-bit word in the last four bytes (73780 - 73776 = 4).
constexpr size_t kOsdBytes = 73780;
constexpr size_t kData = 8240;
constexpr size_t kLength = 73776;

// The seven words lead the record in this order; the second and fifth are always 0.
Bytes Osd(ULONG command, ULONG channel, ULONG value = 0, ULONG window = 0, ULONG format = 0) {
  return Record(kOsdBytes, {command, 0, channel, value, 0, window, format});
}

// u16 x, u16 y, then the codes.
void SetLine(Bytes& in, uint16_t x, uint16_t y, std::initializer_list<uint16_t> codes) {
  zorv::StoreLE16(in.data() + kData, x);
  zorv::StoreLE16(in.data() + kData + 2, y);
  size_t at = kData + 4;
  for (uint16_t c : codes) {
    zorv::StoreLE16(in.data() + at, c);
    at += 2;
  }
}

using OsdRequest = ControlTest;

TEST_F(OsdRequest, TheDateLineTemplateBecomesFieldCodesCharactersAndDoubleBytes) {
  Bytes in = Osd(5, 9, 0, 3, 1);
  // Command 5 writes the sub stream's line; 0x9000 + n - 1 codes field n.
  SetLine(in, 32, 480, {0x9000, 0x41, 0x900A, 0xC7D0, 0x2D, 0});
  Reply r = Send(IOCTL_ZORV_SET_OSD, in);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.bytes, kOsdBytes);
  EXPECT_EQ(r.out, in) << "the request as sent";
  const OsdWindowRecord& line = Ext()->Osd[kOsdSub].Window[9][0];
  // The expected bytes are x 32 as 32,0 and y 480 as 0xE0,0x01. Field 0x9000 becomes 1, 'A' stays
  // 0x41 and field 0x900A becomes 11. Double byte 0xC7D0 is stored low byte first as 0xD0,0xC7,
  // then '-' and the closing 0.
  const uint8_t want[] = {32, 0, 0xE0, 0x01, 1, 0x41, 11, 0xD0, 0xC7, 0x2D, 0};
  EXPECT_EQ(std::memcmp(line.Data, want, sizeof want), 0);
  EXPECT_EQ(line.Channel, 9u);
  EXPECT_EQ(line.Window, 3u);
  EXPECT_EQ(line.Format, 1u);
  EXPECT_EQ(Ext()->Osd[kOsdMain].Window[9][0].Channel, 0u) << "the main stream's state is the other one";

  // The second line is shorter, so byte 5 would still hold the first line's 0x41 if the data were
  // not cleared first.
  SetLine(in, 0, 0, {0x9000, 0});
  Send(IOCTL_ZORV_SET_OSD, in);
  EXPECT_EQ(line.Data[4], 1);
  EXPECT_EQ(line.Data[5], 0) << "the data area is cleared before the line is built";
}

TEST_F(OsdRequest, AWindowCommandFillsItsRecordAndMarksItChanged) {
  Bytes in = Osd(1, 4, 0xABCD, 6, 2);
  const ULONG descriptor[5] = {0x47F000, 0x8, 0x11, 0x22, 0x33};
  for (int i = 0; i < 5; ++i) SetWord(in, 7 + i, descriptor[i]);
  // Targets are word pairs from word 12 on, so target 1023 is words 2058 and 2059. Word 2059 ends
  // at byte 8240, where the data area begins.
  SetWord(in, 12 + 2 * 1023, 0x123456);
  SetWord(in, 13 + 2 * 1023, 0x9);
  for (size_t i = 0; i < 100; ++i) in[kData + i] = static_cast<uint8_t>(i + 1);
  zorv::StoreLE32(in.data() + kLength, 64);
  // An output length of 0 is accepted for a command that stores state.
  ASSERT_EQ(Send(IOCTL_ZORV_SET_OSD, in, 0).status, STATUS_SUCCESS);
  const OsdState& main = Ext()->Osd[kOsdMain];
  EXPECT_EQ(main.ChangeMask[4], 1u << 6);
  EXPECT_EQ(main.Enable[4][6], 0xABCDu);
  const OsdWindowRecord& w = main.Window[4][6];
  EXPECT_EQ(w.Channel, 4u);
  EXPECT_EQ(w.Window, 6u);
  EXPECT_EQ(w.Format, 2u);
  EXPECT_EQ(w.DescriptorAddress, 0x47F000u);
  EXPECT_EQ(w.DescriptorPage, 8u);
  EXPECT_EQ(w.Descriptor[2], 0x33u);
  EXPECT_EQ(w.Targets[1023].Address, 0x123456u);
  EXPECT_EQ(w.Targets[1023].Page, 9u);
  EXPECT_EQ(w.DataLength, 64u);
  EXPECT_EQ(w.Data[63], 64);
  EXPECT_EQ(w.Data[64], 0) << "only the first length bytes";
}

// The stored switch is the value's low byte, so 0x100 stores 0. A mark is set only on a change
// from nonzero to 0; the second 0 is not marked.
TEST_F(OsdRequest, TurningTheLineOffFromAnyOnValueMarksItForClearing) {
  OsdState& main = Ext()->Osd[kOsdMain];
  const struct {
    ULONG value;
    UCHAR stored;
    ULONG marked;
  } steps[] = {{1, 1, 0}, {0x100, 0, 1}, {2, 2, 0}, {0, 0, 1}, {0, 0, 0}};
  for (const auto& s : steps) {
    // Clearing bit 0 before each step makes each check see only that step's mark.
    main.ChangeMask[2] &= ~1u;
    ASSERT_EQ(Send(IOCTL_ZORV_SET_OSD, Osd(0, 2, s.value)).status, STATUS_SUCCESS);
    EXPECT_EQ(main.Switch[2], s.stored);
    EXPECT_EQ(main.ChangeMask[2] & 1, s.marked) << std::hex << s.value;
  }
}

TEST_F(OsdRequest, RequestsThatDoNotFitTheRecordAreRefusedWithNothingChanged) {
  Bytes longBitmap = Osd(4, 1, 1, 2);
  // This is one byte over the 65536 bytes a bitmap may hold.
  zorv::StoreLE32(longBitmap.data() + kLength, 65537);
  Bytes endless = Osd(2, 1);
  // Every code up to the length field is 'A', so the scan never finds a closing 0.
  for (size_t at = kData + 4; at + 2 <= kLength; at += 2) zorv::StoreLE16(endless.data() + at, 0x41);
  const struct {
    const char* name;
    Bytes in;
    ULONG out;
  } refused[] = {{"a bitmap over 65,536 bytes", longBitmap, 0},
                 {"a line without its 0", endless, 0},
                 {"channel 16", Osd(0, 16, 1), 0},
                 {"a shorter request", Bytes(kOsdBytes - 4), 0}};
  // Each refused request is compared against this snapshot of the driver's stored state.
  const Bytes before = StoredState(Ext(), true);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Reply r = Send(IOCTL_ZORV_SET_OSD, c.in, c.out);
    EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.bytes, 0u);
  }
  EXPECT_EQ(StoredState(Ext(), true), before);

  // Accepted, doing nothing: a window index of 8, a command above 5.
  for (const Bytes& in : {Osd(1, 1, 1, 8), Osd(6, 1, 1)}) {
    // The output length 12 differs from the record size, so even an accepted request returns no
    // bytes.
    Reply r = Send(IOCTL_ZORV_SET_OSD, in, 12);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 0u) << "an output of another length gets 0 bytes";
  }
  EXPECT_EQ(StoredState(Ext(), true), before);
}

}  // namespace
}  // namespace capdrv::testing
