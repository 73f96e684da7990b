// SET_PREVIEW and SET_PREVIEW_MULTI: preview settings of one or several
// channels and the preview port layout, which the live path programs.
#include "driver/control/config_frame.h"
#include "driver/control/control_handlers.h"
#include "driver/control/request_records.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"

namespace capdrv {

namespace {

// The flagged fields of one head (words 0-5) into channel's stored record.
void ApplyPreviewHead(DEVICE_EXTENSION* ext, ULONG channel, const ZORV_PREVIEW_CONFIG& head) {
  ZORV_PREVIEW_CONFIG& stored = ext->PreviewConfig[channel];
  stored.Flags |= head.Flags;
  if (FlagSet(head.Flags, 0)) stored.Enabled = head.Enabled;
  if (FlagSet(head.Flags, 1)) stored.SizeCode = head.SizeCode;
  if (FlagSet(head.Flags, 2)) {
    PulseForAudioMode(ext, head.DeliveryMode);
    stored.DeliveryMode = head.DeliveryMode;
  }
  if (FlagSet(head.Flags, 3)) stored.FrameRate = head.FrameRate;
}

void ReplacePreviewLayout(DEVICE_EXTENSION* ext, const UCHAR* layout) {
  LoadWords(layout, &ext->PreviewLayout);
  ProgramStoredPreviewLayout(ext);
}

}  // namespace

NTSTATUS SetPreview(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  const RequestView v = ViewOf(irp);
  ZORV_PREVIEW_CONFIG head{};
  LoadWords(v.buffer, &head, kPreviewHeadWords);
  if (!ChannelInRange(head.Channel)) return STATUS_INVALID_PARAMETER;
  ApplyPreviewHead(ext, head.Channel, head);
  ReplacePreviewLayout(ext, v.buffer + offsetof(ZORV_PREVIEW_REQUEST, Layout));
  return ReturnAfterApply(v, information,
                          [&](UCHAR* out) { StoreWords(out, ext->PreviewConfig[head.Channel]); });
}

NTSTATUS SetPreviewMulti(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  const RequestView v = ViewOf(irp);
  const ULONG count = WordAt(v.buffer, 0);
  if (count > kMultiEntries) return STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i < count; ++i) {
    ZORV_PREVIEW_CONFIG head{};
    LoadWords(v.buffer + offsetof(ZORV_PREVIEW_MULTI_REQUEST, Head) + 4 * kPreviewHeadWords * i, &head,
              kPreviewHeadWords);
    if (!ChannelInRange(head.Channel)) continue;  // skipped, not refused
    ext->PreviewConfig[head.Channel].Channel = head.Channel;
    ApplyPreviewHead(ext, head.Channel, head);
  }
  const size_t layoutOffset = offsetof(ZORV_PREVIEW_MULTI_REQUEST, Layout);
  ReplacePreviewLayout(ext, v.buffer + layoutOffset);
  // Word 0 16, port 0's block of the stored layout; the rest as sent.
  return ReturnAfterApply(v, information, [&](UCHAR* out) {
    SetWordAt(out, 0, kMultiEntries);
    StoreWords(out + layoutOffset, ext->PreviewLayout, kLayoutReturnedWords);
  });
}

}  // namespace capdrv
