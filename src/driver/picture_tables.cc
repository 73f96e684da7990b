/*
 * Turns a video standard and resolution code into a picture size, and a standard into its
 * frame-rate cap and full-picture line count, from fixed tables that no lookup leaves.
 */
#include "driver/picture_tables.h"

namespace capdrv {

namespace {

constexpr PictureSize kSizes525[8] = {{88, 60},   {176, 120}, {352, 120}, {352, 240},
                                      {704, 240}, {720, 240}, {704, 480}, {720, 480}};
constexpr PictureSize kSizes625[8] = {{88, 72},   {176, 144}, {352, 144}, {352, 288},
                                      {704, 288}, {720, 288}, {704, 576}, {720, 576}};
constexpr PictureSize kSmallestStrip = {360, 120};  // codes 8-15
constexpr ULONG kMaxFrameRates[4] = {25, 30, 25, 25};

}  // namespace

PictureSize PictureSizeFor(ULONG standard, ULONG resolutionCode) {
  // Codes above 15 become 15 and so, like codes 8-15, give the 360 x 120 strip; standard 0 with
  // code 3 reads the 625-line table and gives 352 x 288.
  ULONG code = resolutionCode < kResolutionCodes ? resolutionCode : kResolutionCodes - 1;
  if (code >= 8) return kSmallestStrip;
  return standard == kStandard525 ? kSizes525[code] : kSizes625[code];
}

ULONG MaxFrameRate(ULONG standard) { return standard < 4 ? kMaxFrameRates[standard] : 25; }

ULONG FullPictureLines(ULONG standard) { return standard == kStandard525 ? 480 : 576; }

}  // namespace capdrv
