// The encoder scheduler: one H.264 encoder shared by the main and sub streams
// of 16 channels. A poll finds a channel whose capture completed a new
// picture and applies each stream's frame decimation; a kick picks the next
// channel and stream round-robin (main first after a poll, then alternating),
// writes the parameter sets when due, decides between an I and a P picture,
// takes the QP from the rate control and starts the encode. The encode-done
// DPC updates the rate control, writes the motion vectors and the frame into
// the stream ring, moves the channel's input buffer on and starts the next
// encode at once; the 10 ms timer keeps the poll going while the encoder is
// idle.
//
// The busy flag, taken and released by atomic exchange, lets one caller at a
// time start an encode. Everything that starts one runs under the encoder
// lock (the parameter sets read chip data through the page register).
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

// The 10 ms timer's poll.
void PollEncoder(PUCHAR registers, ULONG milliseconds, DEVICE_EXTENSION* ext);
// The main ready mask after the poll; at most one channel per call, none while
// work is pending. Caller holds the encoder lock.
ULONG FrameReadyPoll(PUCHAR registers, DEVICE_EXTENSION* ext);
// Starts the next encode if the encoder is free. Caller holds the encoder lock;
// callers at passive level use KickEncoderLocked.
void KickEncoder(DEVICE_EXTENSION* ext);
void KickEncoderLocked(DEVICE_EXTENSION* ext);
// The channel picked and started, or -1. Caller holds the encoder lock.
LONG PickMainStream(DEVICE_EXTENSION* ext);
LONG PickSubStream(DEVICE_EXTENSION* ext);
void StartMainFrame(ULONG channel, DEVICE_EXTENSION* ext);
void StartSubFrame(ULONG channel, DEVICE_EXTENSION* ext);
void WriteMainParameterSets(ULONG channel, DEVICE_EXTENSION* ext);
void WriteSubParameterSets(ULONG channel, DEVICE_EXTENSION* ext);
// Event 3's work, under the encoder lock.
void OnEncodeDone(ULONG milliseconds, DEVICE_EXTENSION* ext);
// Re-initialises the chip and restarts every enabled stream: the remedy for an
// encode that never completes. Passive level.
void ResetEncoder(DEVICE_EXTENSION* ext);
// The period P and count K of each enabled stream: of every P pictures the
// poll finds, the first K are encoded.
void SetFrameDecimation(ULONG channel, DEVICE_EXTENSION* ext);
// The value of a 32-bit float (its bits) truncated toward zero, from the
// exponent and mantissa alone; saturates beyond the 32-bit range.
LONG FloatToInt(ULONG floatBits);

// SET_PAUSE: the second u32 of the input becomes the pause flag.
NTSTATUS SetPause(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information);

// What the configuration requests and START change in the scheduler, in the
// order of their steps.
// START: every channel's counters zeroed (word 9, the audio enable, 1), the
// main restart bits set, the main enabled and ready masks cleared, the stream
// ring emptied, the encoder buffer and the stream ring block filled with 0xAA.
void ResetStreamsForStart(DEVICE_EXTENSION* ext);
// After a request stored a stream's enable word: the enabled mask, the timer,
// the stream's counters, the channel's capture, (main) its next input buffer,
// and the live masks.
void ApplyMainEnable(ULONG channel, DEVICE_EXTENSION* ext);
void ApplySubEnable(ULONG channel, DEVICE_EXTENSION* ext);
// The request's port layout: programmed at once when the encoder is free,
// else once the running encode is done.
void ReplaceEncoderPortLayout(const ZORV_PORT_LAYOUT* layout, DEVICE_EXTENSION* ext);
// A main stream switched on: an encode unless overflow or pause, and the timer.
void StartEnabledMainStream(ULONG channel, DEVICE_EXTENSION* ext);
// The stream's next pick starts it afresh.
void MarkStreamRestart(ULONG channel, ULONG stream, DEVICE_EXTENSION* ext);

}  // namespace capdrv
