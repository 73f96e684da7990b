/*
 * Wraps libavcodec's H.264 decoder so the tests can feed it one access unit at a time and collect
 * what comes out. The constructor opens a single-threaded, low-delay decoder that is set to fail
 * on bitstream errors, and remembers in Impl whether the open failed. Decode copies the bytes into
 * a fresh packet and Finish sends the end-of-stream flush. Both then call Drain, which copies
 * every ready frame into an I420 appended to pictures_.
 */
#include "h264/av_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace h264test {

// Keeps the libavcodec objects out of the header; failed records an avcodec_open2 failure, and
// Decode and Finish then return false.
struct AvDecoder::Impl {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool failed = false;
};

AvDecoder::AvDecoder() : impl_(std::make_unique<Impl>()) {
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  impl_->context = avcodec_alloc_context3(codec);
  impl_->context->thread_count = 1;
  impl_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // AV_EF_EXPLODE makes detected bitstream errors come back as error codes instead of concealed
  // pictures, so a malformed stream fails Decode.
  impl_->context->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CRCCHECK;
  impl_->failed = avcodec_open2(impl_->context, codec, nullptr) < 0;
  impl_->frame = av_frame_alloc();
  impl_->packet = av_packet_alloc();
}

AvDecoder::~AvDecoder() {
  av_packet_free(&impl_->packet);
  av_frame_free(&impl_->frame);
  avcodec_free_context(&impl_->context);
}

bool AvDecoder::Drain() {
  for (;;) {
    const int rc = avcodec_receive_frame(impl_->context, impl_->frame);
    // EAGAIN means more input is needed and EOF means the flush is done; neither is a failure.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    const AVFrame* f = impl_->frame;
    // A picture can be flagged as damaged without any error code, so corrupt or error-flagged
    // frames fail too.
    if ((f->flags & AV_FRAME_FLAG_CORRUPT) != 0 || f->decode_error_flags != 0) return false;
    I420 pic(f->width, f->height);
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < pic.PlaneHeight(p); ++y) {
        // A row is found by linesize, which can exceed the width, and only PlaneWidth bytes go
        // into the packed plane.
        const uint8_t* row = f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p];
        std::copy(row, row + pic.PlaneWidth(p), pic.planes[p].begin() + static_cast<ptrdiff_t>(y) * pic.PlaneWidth(p));
      }
    }
    pictures_.push_back(std::move(pic));
    // Releases the frame's buffers before avcodec_receive_frame fills the same AVFrame again.
    av_frame_unref(impl_->frame);
  }
}

bool AvDecoder::Decode(const std::vector<uint8_t>& units) {
  if (impl_->failed) return false;
  av_packet_unref(impl_->packet);
  if (av_new_packet(impl_->packet, static_cast<int>(units.size())) < 0) return false;
  std::copy(units.begin(), units.end(), impl_->packet->data);
  if (avcodec_send_packet(impl_->context, impl_->packet) < 0) return false;
  return Drain();
}

bool AvDecoder::Finish() {
  if (impl_->failed) return false;
  // A null packet starts draining, so frames the decoder held back are released; no packet can be
  // sent after it.
  if (avcodec_send_packet(impl_->context, nullptr) < 0) return false;
  return Drain();
}

}  // namespace h264test
