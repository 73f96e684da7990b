/*
 * Reads a recording back through the reader and compares it, piece by piece, with what the capture
 * recorded. CheckRecording opens the file, checks the stored rule frames, and sets the recorded
 * rule so its events come between the frames. It then walks every frame forwards: audio and event
 * frames are matched to the recorded ones in the order they arrive, and each video frame is
 * decoded and its hash compared with the card's by index. Totals are checked once reading reports
 * the end. Last, a position set at half the duration must resume at a key picture no later than
 * that. Handles releases the reader and both decoders however the check ends.
 */
#include "recording_check.h"

#include "ZORV_MediaKit.h"
#include "ZORV_StoreKit.h"
#include "channel_media.h"
#include "picture_hash.h"
#include "zorv_frame_walk.h"

namespace road {

namespace {

struct Handles {
  ~Handles() {
    ZORV_Read_ReleaseReader(reader);
    ZORV_VideoDec_Release(decoder);
    ZORV_AudioDec_Release(audio);
  }
  void* reader = nullptr;
  void* decoder = nullptr;
  void* audio = nullptr;
};

bool IsVideo(uint16_t kind) { return kind == ZORV_KIND_VIDEO_KEY || kind == ZORV_KIND_VIDEO_NONKEY; }

// Counts every stored rule frame but compares only the first; the check passes only with exactly
// one frame, equal to the capture's.
bool CheckRule(void* reader, const CaptureReport& capture, ReadBack* back) {
  uint8_t* rule = nullptr;
  uint32_t size = 0;
  for (int rc = ZORV_Read_GetFirstRule(reader, &rule, &size); rc == 0; rc = ZORV_Read_GetNextRule(reader, &rule, &size)) {
    if (back->rules++ == 0) back->ruleSame = std::vector<uint8_t>(rule, rule + size) == capture.ruleFrame;
  }
  return back->rules == 1 && back->ruleSame;
}

// The n-th audio frame read: the n-th recorded, its samples intact.
bool SameAudio(void* decoder, const uint8_t* frame, uint32_t size, uint32_t timeStamp, const StreamRecording& s,
               uint32_t n) {
  // n is the index before the caller's increment, so the first audio frame read is compared with
  // entry 0. The bound is checked before either list is indexed.
  uint64_t hash = 0;
  return n < s.audioHashes.size() && DecodedAudioHash(decoder, frame, size, &hash) && hash == s.audioHashes[n] &&
         timeStamp == s.audioTimes[n];
}

// The n-th event read: the n-th recorded, its time stamp and data.
bool SameEvent(const uint8_t* frame, uint32_t size, const StreamRecording& s, uint32_t n) {
  ZORV_MV_INFO info{};
  return n < s.eventData.size() && ZORV_PickMV(frame, size, &info) == 0 && info.type == ZORV_REC_EVENT_BASE + 1 &&
         info.timeStamp == s.eventTimes[n] &&
         std::vector<uint8_t>(info.data, info.data + info.dataLength) == s.eventData[n];
}

}  // namespace

bool CheckRecording(const StreamRecording& s, const CaptureReport& capture, ReadBack* back, std::string* error) {
  *back = ReadBack{};
  // Every failure message is prefixed with the recording's path. back was reset above, so after a
  // failure it holds what was counted up to that point.
  auto fail = [&](const std::string& why) {
    *error = s.path + ": " + why;
    return false;
  };
  Handles h;
  if (ZORV_Read_InitReader(&h.reader, 0) != 0 || ZORV_VideoDec_Init(&h.decoder) != 0 ||
      ZORV_AudioDec_Init(&h.audio) != 0) {
    return fail("no reader or decoder");
  }
  const char* paths[] = {s.path.c_str()};
  ZORV_FILE_INFO info{};
  if (ZORV_Read_OpenFile(h.reader, paths, 1, &info) != 0) return fail("ZORV_Read_OpenFile failed");
  back->durationMs = info.duration;
  back->bytes = info.totalBytes;
  if (!CheckRule(h.reader, capture, back)) return fail("the stored rules are not the one recorded");
  // With the rule set, its events come between the frames.
  if (ZORV_Read_SetRule(h.reader, capture.ruleFrame.data(), static_cast<uint32_t>(capture.ruleFrame.size())) != 0) {
    return fail("ZORV_Read_SetRule failed");
  }
  uint8_t* frame = nullptr;
  uint32_t size = 0, ms = 0;
  int rc = 0;
  while ((rc = ZORV_Read_GetNextFrame(h.reader, &frame, &size, &ms)) == 0) {
    ZORV_FRAME_HEADER header{};
    if (!zorv::LoadFrameHeader(frame, size, header)) return fail("a frame without its header");
    if (header.kind == ZORV_KIND_AUDIO) {
      back->audioSame += SameAudio(h.audio, frame, size, header.timeStamp, s, back->audioFrames++);
      continue;
    }
    if (header.kind == ZORV_KIND_MV) {
      back->eventsSame += SameEvent(frame, size, s, back->events++);
      continue;
    }
    // Frames of any other kind are skipped without being counted.
    if (!IsVideo(header.kind)) continue;
    back->keyPictures += header.kind == ZORV_KIND_VIDEO_KEY;
    const uint32_t n = back->pictures++;
    ZORV_VIDEO_PICTURE picture{};
    if (ZORV_VideoDec_Decode(h.decoder, frame, static_cast<int32_t>(size), &picture) != 0) {
      return fail("picture " + std::to_string(n) + " did not decode");
    }
    // A picture beyond the recorded hashes is still read and counted, but never as the same.
    back->sameAsCard += n < s.pictureHashes.size() && PictureHash(picture.data, picture.size) == s.pictureHashes[n];
  }
  // The loop stops on any non-zero result; only the end status counts as a finished read.
  if (rc != ZORV_ERR_END) return fail("reading ended with " + std::to_string(rc));
  if (back->pictures != s.pictures || back->keyPictures != s.keyPictures) {
    return fail(std::to_string(back->pictures) + " pictures (" + std::to_string(back->keyPictures) +
                " key) read back of " + std::to_string(s.pictures) + " (" + std::to_string(s.keyPictures) + ")");
  }
  if (back->sameAsCard != s.pictures) {
    return fail(std::to_string(s.pictures - back->sameAsCard) + " pictures differ from the card's");
  }
  if (back->audioFrames != s.audioHashes.size() || back->audioSame != back->audioFrames) {
    return fail(std::to_string(back->audioSame) + " of " + std::to_string(back->audioFrames) +
                " audio frames read back as recorded, of " + std::to_string(s.audioHashes.size()));
  }
  if (back->events != s.eventData.size() || back->eventsSame != back->events) {
    return fail(std::to_string(back->eventsSame) + " of " + std::to_string(back->events) +
                " events read back as recorded, of " + std::to_string(s.eventData.size()));
  }
  // Reading goes on from the key picture at or before the middle.
  if (ZORV_Read_SetPosition(h.reader, info.duration / 2) != 0) return fail("ZORV_Read_SetPosition failed");
  // Frames are read until the first video one. The kind is read straight from the frame at offset
  // 4 as a little-endian 16-bit value.
  do {
    rc = ZORV_Read_GetNextFrame(h.reader, &frame, &size, &ms);
  } while (rc == 0 && !IsVideo(zorv::LoadLE16(frame + 4)));
  // With a duration of 10000 ms the position is 5000: a key picture at 4000 passes, while one at
  // 6000 or a non-key picture fails.
  if (rc != 0 || zorv::LoadLE16(frame + 4) != ZORV_KIND_VIDEO_KEY || ms > info.duration / 2) {
    return fail("no key picture at or before the middle after SetPosition");
  }
  back->middleKeyMs = ms;
  return true;
}

}  // namespace road
