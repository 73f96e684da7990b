// Live audio and preview: the chip writes each channel's audio into two
// 512-byte slots in turn and its preview pictures into two preview buffers;
// the driver records each completion in the channel's live record and hands
// it to a waiting WAIT_LIVE request or marks it ready, and may also put the
// audio into the stream ring. It also programs the preview DMA and the
// preview port layout, and keeps the masks that say where audio goes.
//
// Locks: the configuration lock guards the audio masks, the live records,
// the ready masks and the current preview buffers, and the preview
// programming as a whole (which takes the interrupt's synchronisation inside
// it for the enable mask); the stream-ring lock the in-stream audio.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

constexpr ULONG kLiveRecordBytes = sizeof(ZORV_LIVE_RECORD);

// Event type 2: channel's finished slot (kernel and user address) of length
// bytes, at milliseconds; in the DPC.
void OnAudioBuffer(ULONG channel, ULONG length, PUCHAR slot, void* slotUser, ULONG milliseconds,
                   DEVICE_EXTENSION* ext);
// Each periodic tick, in the DPC, under the tick lock.
void PreviewTick(DEVICE_EXTENSION* ext, ULONG milliseconds);
void OnPreviewFrame(ULONG channel, void* user, PUCHAR kernel, ULONG milliseconds, DEVICE_EXTENSION* ext);

// The channel's record into the request's buffer; byte count 40 (set in the
// request and returned). The caller holds the configuration lock.
ULONG CopyLiveAudioRecord(ULONG channel, IRP* irp, DEVICE_EXTENSION* ext);
ULONG CopyPreviewRecord(ULONG channel, IRP* irp, DEVICE_EXTENSION* ext);

// The hand-over of channel's record (audio or preview) just written: into the
// parked WAIT_LIVE request, returned for the caller to complete once it has
// let go of the configuration lock, or marked ready for the next request
// (nullptr). The caller holds the configuration lock.
IRP* HandOverLiveRecord(ULONG channel, ULONG kind, DEVICE_EXTENSION* ext);

// WAIT_LIVE's hand-over of a ready record: the lowest channel with an audio
// record ready, else the lowest with a preview record ready, into the request
// (the audio slot then released). Returns the byte count, 0 when none was
// ready.
ULONG TakeReadyLiveRecord(IRP* irp, DEVICE_EXTENSION* ext);

// Which channels deliver live audio and in-stream audio, the channel's audio
// enable and its audio interrupt, from its settings; the caller holds the
// configuration lock.
void UpdateChannelDataMasks(DEVICE_EXTENSION* ext, ULONG channel);

// Programs the preview from a preview port layout; takes the configuration
// lock. The stored layout (ext->PreviewLayout) again: START, the encoder
// reset.
void ProgramPreviewLayout(const ZORV_PORT_LAYOUT* layout, DEVICE_EXTENSION* ext);
void ProgramStoredPreviewLayout(DEVICE_EXTENSION* ext);
// The register side of the layout; the caller holds the configuration lock.
void ApplyPreviewPortLayout(const ZORV_PORT_LAYOUT* layout, DEVICE_EXTENSION* ext);

// START: the live records back to their defaults, the masks of START
// cleared, and the current preview buffers reloaded.
void ResetLiveRecords(DEVICE_EXTENSION* ext);
// The live path's copy of channel's preview buffers from the buffer tables;
// the caller holds the configuration lock.
void ReloadPreviewBuffers(ULONG channel, DEVICE_EXTENSION* ext);

// Register operations.
void SetPreviewBufferAddresses(ULONG channel, ULONG standard, DEVICE_EXTENSION* ext);
void SetAudioInterruptEnable(ULONG channel, bool on, DEVICE_EXTENSION* ext);
void SetAudioChannelEnable(PUCHAR registers, ULONG channel, bool on);
// Pulses bit 17 of register 0x404C: the chip's finished audio slots are free
// again. The caller holds the configuration lock.
void ReleaseAudioSlots(PUCHAR registers);
// Preview DMA off: takes the configuration lock (the Locked form: the caller
// holds it).
void StopPreviewDma(DEVICE_EXTENSION* ext);
void StopPreviewDmaLocked(DEVICE_EXTENSION* ext);
void StartPreviewDma(ULONG channelMask, const ZORV_PORT_LAYOUT* layout, DEVICE_EXTENSION* ext);
ULONG GetPreviewBufferBit(PUCHAR registers, ULONG channel);
// Every channel's audio and the preview DMA off: the card writes no more
// into the host's buffers (capture off on every channel, before START fills
// them, before they are freed). The preview programming switches audio on
// again. Takes the configuration lock.
void StopLiveDma(DEVICE_EXTENSION* ext);

}  // namespace capdrv
