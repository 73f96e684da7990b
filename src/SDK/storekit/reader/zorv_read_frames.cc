// The list reader's frames: reading on across the files of the list, and raw
// reading of one file at a time.
#include "zorv_errors.h"
#include "zorv_read_file.h"

bool ZORVReadFile::NextFileForward() {
  ++current_;
  if (current_ >= files_.size()) {
    // Without looping, reading stays past the last file: -1189 until the
    // reader is positioned or looping is switched on.
    if (!loop_) return false;
    current_ = 0;
  }
  PositionFile(current_, 0);  // what it gives, asking the file tells
  return true;
}

bool ZORVReadFile::NextFileBackward() {
  if (current_ == 0) {
    if (!loop_) return false;
    current_ = files_.size() - 1;
  } else {
    --current_;
  }
  // Backwards a file is entered at its last key group.
  Reading(current_).EnterFromTheEnd();
  return true;
}

[[gnu::always_inline]] inline int ZORVReadFile::NextFrame(uint8_t** got, uint32_t* gotSize) {
  uint32_t gotMs = 0;
  int rc = ZORV_ERR_NOT_OPEN;
  if (!files_.empty()) {
    position_ = 0;
    rc = ZORV_ERR_END;  // past the last file
    if (current_ < files_.size()) {
      // Most calls are answered by the current file.
      rc = Reading(current_).GetNextFrame(frame_, got, gotSize, &gotMs);
      if (rc != ZORV_OK && rc != ZORV_ERR_LEAD_IN) rc = MoveOn(rc, got, gotSize, &gotMs);
    }
    if (rc == ZORV_OK || rc == ZORV_ERR_LEAD_IN) position_ = starts_[current_] + gotMs;
  }
  lastFrameResult_ = rc;
  return rc;
}

int ZORVReadFile::GetNextFrame(uint8_t** frame, uint32_t* size, uint32_t* ms) {
  plat::BiasedSection::Guard guard(lock_);
  uint8_t* got = nullptr;
  uint32_t gotSize = 0;
  const int rc = NextFrame(&got, &gotSize);
  const bool delivered = rc == ZORV_OK || rc == ZORV_ERR_LEAD_IN;
  // The outputs are written once: the frame, or null and 0 without one.
  if (frame != nullptr) *frame = delivered ? got : nullptr;
  if (size != nullptr) *size = delivered ? gotSize : 0;
  if (ms != nullptr) *ms = delivered ? position_ : 0;
  return rc;
}

int ZORVReadFile::ReadRun(zorv::reader::FrameRun& run) {
  plat::BiasedSection::Guard guard(lock_);
  for (;;) {
    uint8_t* got = nullptr;
    uint32_t gotSize = 0;
    const int rc = NextFrame(&got, &gotSize);
    const bool delivered = rc == ZORV_OK || rc == ZORV_ERR_LEAD_IN;
    if (!run.Take(rc, delivered ? got : nullptr, delivered ? gotSize : 0, delivered ? position_ : 0)) return rc;
  }
}

int ZORVReadFile::MoveOn(int rc, uint8_t** got, uint32_t* gotSize, uint32_t* gotMs) {
  // A whole round of the list without a frame ends with the last answer, so
  // that a looping reader over files without frames does not go round for ever.
  for (size_t moves = 0;; ++moves) {
    if (moves >= files_.size()) return rc;
    if (rc == ZORV_ERR_END) {
      if (!NextFileForward()) return rc;
    } else if (rc == ZORV_ERR_START && !forward_) {
      if (!NextFileBackward()) return rc;
    } else {
      return rc;  // the file's failure, or the start of the list forwards
    }
    if (current_ >= files_.size()) return ZORV_ERR_END;
    rc = Reading(current_).GetNextFrame(frame_, got, gotSize, gotMs);
    if (rc == ZORV_OK || rc == ZORV_ERR_LEAD_IN) return rc;
  }
}

int ZORVReadFile::BlockSeek(uint32_t offset) {
  plat::BiasedSection::Guard guard(lock_);
  uint64_t start = 0;
  for (size_t i = 0; i < files_.size(); ++i) {
    const uint64_t size = files_[i]->FileSize();
    if (offset < start + size) {
      raw_ = i;
      return files_[i]->BlockSeek(static_cast<uint32_t>(offset - start));
    }
    start += size;
  }
  return ZORV_ERR_NOT_FOUND;
}

// Raw reading stays within one file: at its end it gives 0 bytes, and the
// caller reaches the next file with BlockSeek.
int ZORVReadFile::ReadBlock(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) {
  plat::BiasedSection::Guard guard(lock_);
  if (bytesRead != nullptr) *bytesRead = 0;
  if (files_.empty()) return lastRawResult_ = ZORV_ERR_NOT_OPEN;
  lastRawResult_ = files_[raw_]->ReadBlock(buffer, length, bytesRead);
  return lastRawResult_;
}
