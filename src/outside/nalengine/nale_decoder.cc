#include "nale_decoder.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

namespace nale {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// 3 or 4 for a unit that opens with a start code, else 0.
size_t StartCodeLength(const uint8_t* unit, uint32_t length) {
  if (length >= 3 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1) return 3;
  if (length >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1) return 4;
  return 0;
}

enum : uint8_t { kNalSlice = 1, kNalIdr = 5, kNalSps = 7 };

// A slice with first_mb_in_slice 0 (a ue(v) of the single bit 1).
bool StartsPicture(const uint8_t* nal, size_t length) {
  if (length < 2 || (nal[1] & 0x80) == 0) return false;
  return (nal[0] & 0x1F) == kNalSlice || (nal[0] & 0x1F) == kNalIdr;
}

bool StartsIdrPicture(const uint8_t* nal, size_t length) {
  return StartsPicture(nal, length) && (nal[0] & 0x1F) == kNalIdr;
}

// The pictures that the NAL units from `nal` on start: the first unit, and
// each behind a start code after it.
uint32_t CountPictureStarts(const uint8_t* nal, size_t length) {
  uint32_t starts = StartsPicture(nal, length) ? 1 : 0;
  for (size_t i = 0; i + 3 < length; ++i) {
    if (nal[i + 2] > 1) {
      i += 2;  // no start code ends at i + 2 or i + 3
    } else if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 1) {
      starts += StartsPicture(nal + i + 3, length - i - 3) ? 1 : 0;
      i += 2;
    }
  }
  return starts;
}

bool IsPlanar420(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

NaleDecoder* NaleDecoder::Create() {
  NaleDecoder* decoder = new (std::nothrow) NaleDecoder;
  if (decoder != nullptr && !decoder->Open()) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

bool NaleDecoder::Open() {
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  received_ = av_frame_alloc();
  return packet_ != nullptr && frame_ != nullptr && received_ != nullptr && OpenContext();
}

// A fresh decoder context: nothing of what came before survives it.
bool NaleDecoder::OpenContext() {
  avcodec_free_context(&context_);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return false;
  context_ = avcodec_alloc_context3(codec);
  if (context_ == nullptr) return false;
  context_->thread_count = 1;
  // Units come one at a time: a picture is complete when its last macroblock
  // row is decoded, whether it came in one slice or several. Pictures leave in
  // output order, so a stream with B pictures holds back its reorder depth.
  context_->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  // Fed that way, libavcodec's error concealment would run after every slice
  // but a picture's last, over the rows still to come: wasted work (ten times
  // the decoding of a picture of four slices) that also marks the picture as
  // concealed. A picture that lost slices at its end never completes.
  context_->error_concealment = 0;
  // Damaged input is expected; the library prints nothing about it. The
  // offset lifts every message above the levels a program shows, and stays
  // below 256, past which the level would wrap into the visible range.
  context_->log_level_offset = AV_LOG_TRACE * 2;
  startedPictures_ = outputPictures_ = 0;
  if (avcodec_open2(context_, codec, nullptr) == 0) return true;
  avcodec_free_context(&context_);
  return false;
}

NaleDecoder::~NaleDecoder() {
  av_buffer_unref(&packetBuffer_);
  av_frame_free(&received_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
}

int NaleDecoder::DecodeOneNal(const uint8_t* unit, uint32_t length, NalePicture& current) {
  if (pending_) {
    if (IsRepeatOfPending(unit, length)) {
      pending_ = false;
      const int result = WritePicture(current);
      av_frame_unref(frame_);
      return result;
    }
    DropPending();  // the caller moved on without taking the picture
  }
  current.state = NALE_STATE_NONE;
  current.width = width_;
  current.height = height_;
  if (unit == nullptr || length == 0) return NALE_CONSUMED;
  const size_t startCode = StartCodeLength(unit, length);
  const uint8_t* nal = unit + startCode;
  const size_t nalLength = length - startCode;
  // A picture that starts while more pictures are held than the reorder depth
  // allows means one before it never completed: its last slices were lost or
  // broken.
  const uint32_t starts = CountPictureStarts(nal, nalLength);
  if (starts > 0 && context_ != nullptr && startedPictures_ - outputPictures_ > context_->has_b_frames) {
    damaged_ = true;
  }
  if (damaged_ || context_ == nullptr) Recover(nal, nalLength);
  if (context_ == nullptr) return NALE_CONSUMED;
  // A unit that completes no picture (a parameter set, a slice before the
  // last of its picture, a picture held back for reordering) is no damage;
  // only what libavcodec refuses or marks is. Whatever the refusal, a picture
  // the unit did give is taken, so none is left behind to come out later.
  startedPictures_ += starts;
  if (!Send(unit, length, startCode == 0)) damaged_ = true;
  if (!ReceiveLatest()) return NALE_CONSUMED;
  // Without concealment every picture of several slices carries the mark of
  // slices not accounted for, whole or not: that mark tells nothing.
  const int errors = frame_->decode_error_flags & ~FF_DECODE_ERROR_DECODE_SLICES;
  if (errors != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
    damaged_ = true;  // shown, but the decoder starts afresh at the next key frame
  }
  if (!IsPlanar420(frame_->format) || frame_->width <= 0 || frame_->height <= 0) {
    damaged_ = true;
    av_frame_unref(frame_);
    return NALE_CONSUMED;
  }
  const uint32_t width = static_cast<uint32_t>(frame_->width);
  const uint32_t height = static_cast<uint32_t>(frame_->height);
  if (width != width_ || height != height_) {
    try {
      pendingUnit_.assign(unit, unit + length);
    } catch (const std::bad_alloc&) {
      av_frame_unref(frame_);
      return NALE_CONSUMED;
    }
    pending_ = true;
    current.width = width;
    current.height = height;
    current.state = NALE_STATE_NEW_SIZE;
    return NALE_CALL_AGAIN;
  }
  const int result = WritePicture(current);
  av_frame_unref(frame_);
  return result;
}

// False when the unit did not reach the decoder whole or was refused by it.
bool NaleDecoder::Send(const uint8_t* unit, uint32_t length, bool addStartCode) {
  const size_t prefix = addStartCode ? sizeof(kStartCode) : 0;
  const size_t total = prefix + length;
  if (total > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return false;
  // One padded buffer serves unit after unit while the decoder holds no
  // reference to it; it is replaced when it is too small or still held.
  const size_t capacity = total + AV_INPUT_BUFFER_PADDING_SIZE;
  if (packetBuffer_ == nullptr || static_cast<size_t>(packetBuffer_->size) < capacity ||
      !av_buffer_is_writable(packetBuffer_)) {
    av_buffer_unref(&packetBuffer_);
    packetBuffer_ = av_buffer_alloc(capacity);
    if (packetBuffer_ == nullptr) return false;
  }
  uint8_t* data = packetBuffer_->data;
  std::memcpy(data, kStartCode, prefix);
  std::memcpy(data + prefix, unit, length);
  std::memset(data + total, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  packet_->buf = av_buffer_ref(packetBuffer_);
  if (packet_->buf == nullptr) return false;
  packet_->data = data;
  packet_->size = static_cast<int>(total);
  const int result = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  return result >= 0;
}

// Takes every picture the last unit completed and keeps the newest.
bool NaleDecoder::ReceiveLatest() {
  bool got = false;
  while (avcodec_receive_frame(context_, received_) == 0) {
    ++outputPictures_;
    av_frame_unref(frame_);
    av_frame_move_ref(frame_, received_);
    got = true;
  }
  return got;
}

bool NaleDecoder::IsRepeatOfPending(const uint8_t* unit, uint32_t length) const {
  return unit != nullptr && length == pendingUnit_.size() &&
         std::memcmp(unit, pendingUnit_.data(), length) == 0;
}

int NaleDecoder::WritePicture(NalePicture& current) {
  const uint32_t width = static_cast<uint32_t>(frame_->width);
  const uint32_t height = static_cast<uint32_t>(frame_->height);
  current.state = NALE_STATE_NONE;
  current.width = width;
  current.height = height;
  if (current.y == nullptr || current.u == nullptr || current.v == nullptr) {
    // The caller has no buffers (it could not make them): the next picture
    // reports its size again, so that it gets a chance to.
    width_ = height_ = 0;
    return NALE_FAILED;
  }
  const int w = frame_->width;
  const int h = frame_->height;
  av_image_copy_plane(current.y, w, frame_->data[0], frame_->linesize[0], w, h);
  av_image_copy_plane(current.u, w / 2, frame_->data[1], frame_->linesize[1], w / 2, h / 2);
  av_image_copy_plane(current.v, w / 2, frame_->data[2], frame_->linesize[2], w / 2, h / 2);
  width_ = width;
  height_ = height;
  return NALE_PICTURE_DONE;
}

// Damaged input can leave the decoder in a state that outlives the next key
// frame: waiting on a picture that never completes, or decoding later pictures
// wrongly. A key frame needs nothing from before it, so at its SPS the decoder
// starts afresh; at an IDR slice without an SPS ahead of it, its pictures are
// dropped.
void NaleDecoder::Recover(const uint8_t* nal, size_t length) {
  if (context_ == nullptr || (length >= 1 && (nal[0] & 0x1F) == kNalSps)) {
    damaged_ = !OpenContext();
  } else if (StartsIdrPicture(nal, length)) {
    avcodec_flush_buffers(context_);
    startedPictures_ = outputPictures_ = 0;
    damaged_ = false;
  }
}

void NaleDecoder::DropPending() {
  pending_ = false;
  pendingUnit_.clear();
  av_frame_unref(frame_);
}

}  // namespace nale
