// The one-channel configuration requests that store a channel's record and
// program the chip at once (video input, motion vectors, snapshots) and the
// preview requests: flags select and accumulate, values are clamped, the
// output length is checked after the settings are applied, and a request for
// channel 16 changes nothing.
#include <gtest/gtest.h>

#include "control_fixture.h"
#include "driver/picture_tables.h"
#include "driver/snapshot/jpeg_header.h"

namespace capdrv::testing {
namespace {

// Records are little-endian 32-bit words (see Record and Word), so these lengths are 11, 264 and
// 13 words. The video input record is words 0 to 10, and the motion vector record is an 8-word
// head followed by a 256-word table.
constexpr size_t kVideoInputBytes = 44, kMvBytes = 1056, kSnapshotBytes = 52;
// The preview record is 102 words. The multi record is 193 words: word 0 is the count, words 1 to
// 96 hold sixteen 6-word entries, and words 97 to 192 hold the layout.
constexpr size_t kPreviewBytes = 408, kPreviewMultiBytes = 772;

using ConfigRequests = ControlTest;

// Word 0 is the channel, word 1 the flags and word 2 the standard. The request names channel 3,
// but the standard lands in every entry of the VideoInput array.
TEST_F(ConfigRequests, AStandardReachesEveryChannelAndOnlyStandardOneProgramsTheLines525) {
  Reply r = Send(IOCTL_ZORV_SET_VIDEO_INPUT, Record(kVideoInputBytes, {3, 1, 1}));
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.bytes, kVideoInputBytes);
  for (const ZORV_VIDEO_INPUT_CONFIG& input : Ext()->VideoInput) EXPECT_EQ(input.Standard, 1u);
  EXPECT_EQ(Word(r.out, 2), 1u);
  EXPECT_EQ(Word(r.out, 1), 1u) << "the flags are kept as pending";
  // These are the values standard 1 leaves in 0x804 and in the last of the 16-byte-stride
  // registers from 0x80C. Standard 7 leaves 72 in 0x804 instead.
  EXPECT_EQ(Model().IndirectRegister(0x804), 60u);
  EXPECT_EQ(Model().IndirectRegister(0x80C + 16 * 15), 30u);

  // Channel 9 with standard 7 is stored unchanged, but both the chip and the picture tables then
  // take it as 625 lines (25 frames a second, 576 lines high).
  r = Send(IOCTL_ZORV_SET_VIDEO_INPUT, Record(kVideoInputBytes, {9, 1, 7}));
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  for (const ZORV_VIDEO_INPUT_CONFIG& input : Ext()->VideoInput) EXPECT_EQ(input.Standard, 7u) << "stored as sent";
  EXPECT_EQ(Model().IndirectRegister(0x804), 72u) << "any standard but 1 is 625 lines";
  EXPECT_EQ(MaxFrameRate(7), 25u);
  EXPECT_EQ(PictureSizeFor(7, 7).height, 576u) << "and reads as 625 lines in the tables";
}

TEST_F(ConfigRequests, AdjustmentsAreWrittenAndLeaveThePendingFlagsButTheirOwn) {
  // Channel 2, adjustment 3 and flag bit 12 (word 10).
  Bytes in = Record(kVideoInputBytes, {2, 1u << 3 | 1u << 12, 0, 11, 22, 33, 44, 55, 66, 77, 88});
  // Adjustment n is word 2 + n, so adjustment 3 is word 5 (33). Words 3 to 10 carry 11 to 88, so
  // that each returned word shows whether its flag selected it.
  Reply r = Send(IOCTL_ZORV_SET_VIDEO_INPUT, in);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(Model().IndirectRegister(0xAC), 33u);
  EXPECT_EQ(Model().IndirectRegister(0xB0), 33u);
  // Only bit 3 is cleared after its field is written. Bit 12 is still set in the returned flags.
  EXPECT_EQ(Word(r.out, 1), 1u << 12) << "bit 3 cleared once written";
  EXPECT_EQ(Word(r.out, 5), 33u);
  EXPECT_EQ(Word(r.out, 3), 0u) << "adjustment 1 not flagged";
  EXPECT_EQ(Word(r.out, 7), 0u) << "word 7 is never set by a request";
  EXPECT_EQ(Word(r.out, 9), 0u) << "word 9 not flagged";
  // Word 10 keeps 88 because flag bit 12 selected it. Unselected words (3 and 9) come back as 0,
  // not as sent.
  EXPECT_EQ(Word(r.out, 10), 88u);
  EXPECT_EQ(Word(r.out, 0), 0u) << "the channel is not stored";
}

// The flags select bit 0 for Enable (word 2), bit 2 for Kept[1] (word 4) and bit 5 for Parameter
// (word 7). Bit 1, which would select Kept[0] from word 3, is left clear, so Kept[0] stays 0.
TEST_F(ConfigRequests, MotionVectorFlagsSelectWordsAndTheTableTogether) {
  Bytes in = Record(kMvBytes, {4, 1u << 0 | 1u << 2 | 1u << 5, 1, 2, 3, 4, 5, 6});
  // Each table word holds three times its own index. Words[i] is record word 8 + i, so Words[255]
  // must be 263 × 3 = 789.
  for (size_t w = 8; w < 264; ++w) SetWord(in, w, static_cast<ULONG>(w * 3));
  Reply r = Send(IOCTL_ZORV_SET_MV, in);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.bytes, kMvBytes);
  const ZORV_MV_CONFIG& mv = Ext()->MvConfig[4];
  EXPECT_EQ(mv.Enable, 1u);
  EXPECT_EQ(mv.Kept[0], 0u);
  EXPECT_EQ(mv.Kept[1], 3u);
  EXPECT_EQ(mv.Parameter, 6u);
  EXPECT_EQ(mv.Words[255], 263u * 3);
  EXPECT_EQ(Word(r.out, 1), Word(in, 1)) << "the flags";
  EXPECT_EQ(Word(r.out, 263), 263u * 3);

  // The reference mv sees this second store. Flag bit 1 alone writes Kept[0] = 9 and leaves Enable
  // at 1 even though word 2 carries 9. The stored flags are ORed: 0x25 | 0x02 = 0x27.
  Send(IOCTL_ZORV_SET_MV, Record(kMvBytes, {4, 1u << 1, 9, 9, 9}));
  EXPECT_EQ(mv.Flags, 0x27u) << "ORed";
  EXPECT_EQ(mv.Kept[0], 9u);
  EXPECT_EQ(mv.Enable, 1u);
}

// rate is sent in word 7. stored is the value echoed back in that word. period is what
// Snapshots.Period holds for the channel afterwards.
struct SnapshotRate {
  ULONG rate, stored, period;
};

TEST_F(ConfigRequests, SnapshotSizesAreClampedAndRatesGiveTheirPeriods) {
  // The rows fit 250 divided by the stored rate, rounded down, after a rate of 0 is raised to 1.
  // For example, 250 / 250 = 1 and 250 / 300 = 0.
  const SnapshotRate rates[] = {{0, 1, 250}, {1, 1, 250}, {250, 250, 1}, {300, 300, 0}, {0x40000000, 0x40000000, 0}};
  for (const SnapshotRate& c : rates) {
    SCOPED_TRACE(c.rate);
    // Channel 6, where flag bit 8 selects the rate in word 7.
    Reply r = Send(IOCTL_ZORV_SET_SNAPSHOT, Record(kSnapshotBytes, {6, 1u << 8, 0, 0, 0, 0, 0, c.rate}));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(Word(r.out, 7), c.stored);
    EXPECT_EQ(Ext()->Snapshots.Period[6], c.period);
  }
  // Word 3 is sent as 9 and comes back as 7. Word 12 comes back as sent. The channel word is not
  // echoed.
  Reply r = Send(IOCTL_ZORV_SET_SNAPSHOT, Record(kSnapshotBytes, {6, 1u << 1 | 1u << 13, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(Word(r.out, 3), 7u);
  EXPECT_EQ(Word(r.out, 12), 5u);
  EXPECT_EQ(Model().Peek(0xD0F8), 1u) << "fetch by DMA";
  EXPECT_EQ(Word(r.out, 0), 0u);
}

// The scale the chip gets (register 0xD000, from the stored setting) and the
// header's one-byte quantisers: each header entry is the chip's (T x q + 8) / 16
// with T the header's entry at scale 16.
TEST_F(ConfigRequests, AStoredQualityScaleGivesTheHeaderTheChipsQuantisers) {
  // At scale 16, (T × 16 + 8) / 16 is T itself, so this header gives the base entries.
  UCHAR base[kJpegHeaderBytes];
  BuildJpegHeader(base, 720, 576, 16);
  struct Scale {
    ULONG asked, stored;
  };
  // The stored scale is clamped to the range 2 to 67. 0 and 1 become 2, 68 and anything larger
  // become 67, and 0xFFFFFFFF does not wrap.
  for (const Scale& s : {Scale{0, 2}, Scale{1, 2}, Scale{2, 2}, Scale{16, 16}, Scale{67, 67}, Scale{68, 67},
                         Scale{1000, 67}, Scale{0xFFFFFFFF, 67}}) {
    SCOPED_TRACE(s.asked);
    Reply r = Send(IOCTL_ZORV_SET_SNAPSHOT, Record(kSnapshotBytes, {2, 1u << 3, 0, 0, s.asked}));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    const ULONG q = Ext()->SnapshotConfig[2].QualityScale;
    EXPECT_EQ(q, s.stored);
    EXPECT_EQ(Word(r.out, 4), q);
    UCHAR header[kJpegHeaderBytes];
    BuildJpegHeader(header, 720, 576, q);
    // There are two 64-byte tables, at offsets 25 and 94. For example, a base entry of 10 at q = 2
    // gives (20 + 8) / 16 = 1.
    for (size_t table : {25u, 94u}) {
      for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(header[table + i], (ULONGLONG{base[table + i]} * q + 8) / 16) << table << " " << i;
      }
    }
  }
}

// Flag bit 0 with word 2 set adds the channel to PeriodicMask, and word 2 clear removes it.
TEST_F(ConfigRequests, PeriodicSnapshotsJoinTheMaskAndARateReloadsTheDueMask) {
  Send(IOCTL_ZORV_SET_SNAPSHOT, Record(kSnapshotBytes, {3, 1, 1}));
  Send(IOCTL_ZORV_SET_SNAPSHOT, Record(kSnapshotBytes, {9, 1u | 1u << 8, 1, 0, 0, 0, 0, 25}));
  EXPECT_EQ(Ext()->Snapshots.PeriodicMask, (1 << 3) | (1 << 9));
  // Channel 3 is due as well, although only channel 9's request carried a rate. A rate reloads
  // DueMask from the whole periodic mask.
  EXPECT_EQ(Ext()->Snapshots.DueMask, (1 << 3) | (1 << 9));
  Send(IOCTL_ZORV_SET_SNAPSHOT, Record(kSnapshotBytes, {3, 1, 0}));
  EXPECT_EQ(Ext()->Snapshots.PeriodicMask, 1 << 9);
}

// Each one-channel request: its record with every word set, but flags 0.
struct ChannelRequest {
  const char* name;
  ULONG code;
  size_t bytes;
};
const ChannelRequest kChannelRequests[] = {
    {"video input", IOCTL_ZORV_SET_VIDEO_INPUT, kVideoInputBytes},
    {"motion vectors", IOCTL_ZORV_SET_MV, kMvBytes},
    {"snapshot", IOCTL_ZORV_SET_SNAPSHOT, kSnapshotBytes},
    {"preview", IOCTL_ZORV_SET_PREVIEW, kPreviewBytes},
};

// Every byte is 0x5A apart from the channel and flags words, so any field that gets stored shows
// up as 0x5A5A5A5A.
Bytes Filled(size_t bytes, ULONG channel, ULONG flags) {
  Bytes in(bytes, 0x5A);
  SetWord(in, 0, channel);
  SetWord(in, 1, flags);
  return in;
}

// With channel 16 every flag is set, yet the request is still refused before anything is stored.
TEST_F(ConfigRequests, FlagsZeroStoreNothingAndChannelSixteenIsRefused) {
  for (const ChannelRequest& c : kChannelRequests) {
    SCOPED_TRACE(c.name);
    const Bytes before = StoredState(Ext());
    Reply r = Send(c.code, Filled(c.bytes, 16, 0xFFFFFFFF));
    EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(StoredState(Ext()), before);

    r = Send(c.code, Filled(c.bytes, 5, 0));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, c.bytes);
    // Only the first 12 words are checked. The video input record has just 11, hence the bound on
    // the record length. Unselected words and the channel word come back as 0 even though 0x5A was
    // sent.
    for (size_t w = 0; w < c.bytes / 4 && w < 12; ++w) EXPECT_EQ(Word(r.out, w), 0u) << "word " << w;
  }
  EXPECT_EQ(Ext()->PreviewLayout.Port[0].Word[0], 0x5A5A5A5Au) << "the preview layout is still replaced";
}

// Lengths 4 short, 4 long and 0 are each refused with 0 bytes, but flag bit 0's field has already
// been taken from the 0x5A filler.
TEST_F(ConfigRequests, AWrongOutputLengthFailsAfterTheSettingsAreApplied) {
  for (const ChannelRequest& c : kChannelRequests) {
    SCOPED_TRACE(c.name);
    for (ULONG out : {static_cast<ULONG>(c.bytes - 4), static_cast<ULONG>(c.bytes + 4), 0u}) {
      Bytes before = StoredState(Ext());
      Reply r = Send(c.code, Filled(c.bytes, 7, 1), out);
      EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
      EXPECT_EQ(r.bytes, 0u);
      EXPECT_NE(StoredState(Ext()), before) << "flag bit 0's field was stored";
      // Resetting to 0 ensures the next length's 0x5A store changes the state again. Otherwise the
      // next comparison with before would see no difference.
      Send(c.code, Record(c.bytes, {7, 1, 0}));  // back to 0
    }
  }
}

// Word 0 gives two entries. The channel-16 entry is skipped. In the channel-11 entry, flag bit 1
// takes SizeCode from word 3 and bit 3 takes FrameRate from word 5, while unflagged word 2 leaves
// Enabled at 0.
TEST_F(ConfigRequests, AMultiPreviewSkipsChannelsOutOfRangeAndRefusesMoreThanSixteenEntries) {
  Bytes in = Record(kPreviewMultiBytes, {2});
  const ULONG entries[2][6] = {{16, 0xF, 1, 1, 1, 1}, {11, 1u << 1 | 1u << 3, 1, 5, 2, 12}};
  for (int i = 0; i < 2; ++i) {
    for (int w = 0; w < 6; ++w) SetWord(in, 1 + 6 * i + w, entries[i][w]);
  }
  for (size_t w = 97; w < 193; ++w) SetWord(in, w, static_cast<ULONG>(w));
  Reply r = Send(IOCTL_ZORV_SET_PREVIEW_MULTI, in);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.bytes, kPreviewMultiBytes);
  const ZORV_PREVIEW_CONFIG& p = Ext()->PreviewConfig[11];
  EXPECT_EQ(p.Channel, 11u) << "the multi request stores the channel";
  EXPECT_EQ(p.Enabled, 0u);
  EXPECT_EQ(p.SizeCode, 5u);
  EXPECT_EQ(p.FrameRate, 12u);
  // The count is returned as 16 however many entries were sent.
  EXPECT_EQ(Word(r.out, 0), 16u);
  // Entry words come back exactly as sent, including unselected fields and the skipped entry.
  // Layout words come back as stored, and here that equals their index.
  for (size_t w = 1; w < 193; ++w) EXPECT_EQ(Word(r.out, w), w >= 97 ? w : Word(in, w)) << "word " << w;
  // The last layout word, 192, lands in Port[3].Word[23].
  EXPECT_EQ(Ext()->PreviewLayout.Port[3].Word[23], 192u);

  const Bytes before = StoredState(Ext());
  // A count above 16 is refused before any entry or the layout is stored.
  SetWord(in, 0, 17);
  r = Send(IOCTL_ZORV_SET_PREVIEW_MULTI, in);
  EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(StoredState(Ext()), before);
}

}  // namespace
}  // namespace capdrv::testing
