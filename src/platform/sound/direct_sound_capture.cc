/*
 * Implements the DirectSound capture API on the sound back end. DirectSoundCaptureCreate opens the
 * capture device. CreateCaptureBuffer checks a description, builds the buffer state and has the
 * device open a stream on it. The buffer object and any DirectSoundNotify from QueryNotify share
 * that state through shared_ptr and act on it under its mutex. Start and Stop flip the capturing
 * flag and tell the stream; notification positions change only while stopped.
 */
#include <algorithm>
#include <new>

#include "platform/sound/dsound_capture.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/testing_state.h"

namespace plat {

using sound::CaptureBuffer;

struct DirectSoundCapture::Impl {
  std::unique_ptr<sound::CaptureDevice> device;
};

struct DirectSoundCaptureBuffer::Impl : CaptureBuffer {
  using CaptureBuffer::CaptureBuffer;
};

namespace {

// Accepts only a plain PCM description: no flags, no effects, and a size of one or more whole
// blocks.
HRESULT CheckDescription(const DSCBUFFERDESC* d) {
  if (d == nullptr || d->dwSize != sizeof(DSCBUFFERDESC) || d->dwFlags != 0 || d->dwReserved != 0) {
    return DSERR_INVALIDPARAM;
  }
  if (d->dwFXCount != 0 || d->lpDSCFXDesc != nullptr) return DSERR_INVALIDPARAM;
  if (d->lpwfxFormat == nullptr || !IsSelfConsistentPcm(*d->lpwfxFormat)) return DSERR_INVALIDPARAM;
  // With nBlockAlign 4, 4410 bytes fail (4410 % 4 = 2) and 4412 pass.
  if (d->dwBufferBytes < d->lpwfxFormat->nBlockAlign || d->dwBufferBytes % d->lpwfxFormat->nBlockAlign != 0) {
    return DSERR_INVALIDPARAM;
  }
  return DS_OK;
}

// Stops a capturing buffer, first bringing its cursor (and the positions it
// passes) up to now.
void StopCapturing(CaptureBuffer& b) {
  // Stopping an idle buffer does nothing, so Stop and the destructor can both call this.
  if (!b.capturing) return;
  // Sync runs while capturing is still true, so the stream counts what was captured up to now
  // before the flag drops.
  b.stream->Sync(b);
  b.capturing = false;
  b.stream->Stopped(b);
}

}  // namespace

HRESULT DirectSoundCaptureCreate(const GUID* device, std::unique_ptr<DirectSoundCapture>* capture,
                                 void* outer) {
  if (capture == nullptr) return DSERR_INVALIDPARAM;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  // A non-null GUID, or the testing fault kNoCaptureDevice, fails before anything is allocated.
  if (device != nullptr || sound::Fails(sound::Fault::kNoCaptureDevice)) return DSERR_NODRIVER;
  try {
    auto impl = std::make_unique<DirectSoundCapture::Impl>();
    impl->device = sound::OpenCaptureDevice();
    if (!impl->device) return DSERR_NODRIVER;
    // On every failure path *capture is left untouched.
    capture->reset(new DirectSoundCapture(std::move(impl)));
    return DS_OK;
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
}

DirectSoundCapture::DirectSoundCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirectSoundCapture::~DirectSoundCapture() = default;

HRESULT DirectSoundCapture::CreateCaptureBuffer(const DSCBUFFERDESC* description,
                                                std::unique_ptr<DirectSoundCaptureBuffer>* buffer,
                                                void* outer) {
  if (buffer == nullptr) return DSERR_INVALIDPARAM;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  if (const HRESULT r = CheckDescription(description); !Succeeded(r)) return r;
  // The back end may refuse a format that passed CheckDescription.
  if (sound::RefusesCaptureFormat(*description->lpwfxFormat)) return DSERR_BADFORMAT;
  try {
    auto b = std::make_shared<DirectSoundCaptureBuffer::Impl>(*description->lpwfxFormat,
                                                              description->dwBufferBytes);
    // On failure the buffer is never registered, and its state is freed when b leaves scope.
    if (const HRESULT r = impl_->device->OpenStream(*b); !Succeeded(r)) return r;
    sound::RegisterCaptureBuffer(b);
    buffer->reset(new DirectSoundCaptureBuffer(std::move(b)));
    return DS_OK;
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
}

DirectSoundCaptureBuffer::DirectSoundCaptureBuffer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DirectSoundCaptureBuffer::~DirectSoundCaptureBuffer() {
  std::unique_ptr<sound::CaptureStream> stream;
  {
    // The lock covers only the stop and the move, so the stream is destroyed outside it.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    StopCapturing(*impl_);
    stream = std::move(impl_->stream);
  }
  stream.reset();  // ends the device, which may wait for the mutex
}

HRESULT DirectSoundCaptureBuffer::Start(uint32_t flags) {
  // Any other value, including 0, is refused.
  if (flags != DSCBSTART_LOOPING) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // A second Start skips Started, so the stream's starting point stays where it was.
  if (!impl_->capturing) {
    impl_->capturing = true;
    impl_->stream->Started(*impl_);
  }
  return DS_OK;
}

HRESULT DirectSoundCaptureBuffer::Stop() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  StopCapturing(*impl_);
  return DS_OK;
}

HRESULT DirectSoundCaptureBuffer::QueryNotify(std::unique_ptr<DirectSoundNotify>* notify) {
  if (notify == nullptr) return DSERR_INVALIDPARAM;
  try {
    notify->reset(new DirectSoundNotify(impl_));
    return DS_OK;
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
}

DirectSoundNotify::DirectSoundNotify(std::shared_ptr<DirectSoundCaptureBuffer::Impl> buffer)
    : buffer_(std::move(buffer)) {}
DirectSoundNotify::~DirectSoundNotify() = default;

HRESULT DirectSoundNotify::SetNotificationPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions) {
  // Count 0 with null positions passes and clears the list.
  if (count > DSBNOTIFICATIONS_MAX || (count > 0 && positions == nullptr)) return DSERR_INVALIDPARAM;
  CaptureBuffer& b = *buffer_;
  for (uint32_t i = 0; i < count; ++i) {
    // Every entry is checked before anything changes, so a bad one leaves the old positions in
    // place.
    if (positions[i].dwOffset >= b.size || positions[i].hEventNotify == nullptr) return DSERR_INVALIDPARAM;
  }
  try {
    std::vector<sound::Notification> list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) list.push_back({positions[i].dwOffset, positions[i].hEventNotify});
    // Offsets {300, 100, 100} become 100, 100, 300; the stable sort keeps the two 100s in the
    // caller's order.
    std::stable_sort(list.begin(), list.end(),
                     [](const sound::Notification& a, const sound::Notification& c) { return a.offset < c.offset; });
    // Building and sorting the list happen before the lock. The capturing check and the swap
    // happen under it, so a Start cannot slip between them.
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.capturing) return DSERR_INVALIDCALL;
    b.notifications = std::move(list);
    return DS_OK;
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
}

}  // namespace plat
