// The whole road through the control requests: a client starts the card,
// configures 16 channels' main streams, reads 10 virtual seconds of their
// units and decodes every channel with libavcodec, stops and closes; the
// kernel layer is left as it was.
#include <gtest/gtest.h>

#include "capture_client.h"
#include "h264/av_decoder.h"

namespace capdrv::testing {
namespace {


using CaptureClient = SixteenInputCard;

TEST_F(CaptureClient, SixteenChannelsStreamForTenSecondsAndDecode) {
  ASSERT_EQ(Send(IOCTL_ZORV_START, {}, 0).status, STATUS_SUCCESS);
  Reply r = Send(IOCTL_ZORV_SET_MAIN_ENCODER_MULTI, MainStreamsOn(0xFFFF, 1));
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  StreamReader reader(*card_->handle);
  std::map<ULONG, std::vector<uint8_t>> accessUnit;
  std::map<ULONG, std::unique_ptr<h264test::AvDecoder>> decoders;
  std::map<ULONG, int> slices, badPictures;
  for (int step = 0; step < 250; ++step) {
    clock_.AdvanceMs(40);
    for (const zorv::test::StreamUnit& u : reader.Collect()) {
      ASSERT_EQ(u.DataType(), kDataVideo);
      const ULONG c = u.record.Channel;
      ASSERT_LT(c, 16u);
      std::vector<uint8_t>& au = accessUnit[c];
      au.insert(au.end(), u.bytes.begin(), u.bytes.end());
      if (!u.IsSlice()) continue;
      auto& d = decoders[c];
      if (!d) d = std::make_unique<h264test::AvDecoder>();
      if (!d->Decode(au)) badPictures[c]++;
      au.clear();
      slices[c]++;
    }
  }
  reader.Cancel();
  EXPECT_EQ(reader.Failures(), 0);
  ASSERT_EQ(Send(IOCTL_ZORV_STOP, {}, 0).status, STATUS_SUCCESS);
  for (ULONG c = 0; c < 16; ++c) {
    SCOPED_TRACE(c);
    EXPECT_GE(slices[c], 240) << "25 pictures a second for 10 s";
    EXPECT_LE(slices[c], 251);
    EXPECT_EQ(badPictures[c], 0);
    ASSERT_TRUE(decoders[c]);
    decoders[c]->Finish();
    EXPECT_EQ(static_cast<int>(decoders[c]->Pictures().size()), slices[c]);
    if (!decoders[c]->Pictures().empty()) {
      EXPECT_EQ(decoders[c]->Pictures()[0].width, 176);
    }
  }
  EXPECT_EQ(Model().ProtocolFaults(), 0u);
  card_->Close();
}

}  // namespace
}  // namespace capdrv::testing
