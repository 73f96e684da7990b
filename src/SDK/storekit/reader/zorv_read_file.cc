// The list reader: opening and closing a list of files, what it reports, and
// positioning within it.
#include "zorv_read_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "seek_fraction.h"
#include "zorv_errors.h"

namespace {

// Picture files are told by the last three characters of their path, as
// written: "bmp", "BMP", "jpg" or "JPG".
bool IsPicturePath(const char* path) {
  // Only the last three characters are compared, case by case as listed, so "a.Jpg" is not a
  // picture while "xbmp" is; a path of under three characters never is.
  const size_t n = std::strlen(path);
  if (n < 3) return false;
  const char* ext = path + n - 3;
  for (const char* picture : {"bmp", "BMP", "jpg", "JPG"}) {
    if (std::memcmp(ext, picture, 3) == 0) return true;
  }
  return false;
}

}  // namespace

ZORVReadFile::ZORVReadFile() {
  files_.reserve(kReservedFiles);
  starts_.reserve(kReservedFiles);
  ruleFrame_.Reserve(kRuleFrameCapacity);
}

ZORVReadFile::~ZORVReadFile() { CloseFile(); }

// Clearing files_ destroys each owned segment. blockHolder_ set to SIZE_MAX names no segment,
// since LendBlock stores a segment's index there.
void ZORVReadFile::ResetList() {
  files_.clear();
  starts_.clear();
  current_ = raw_ = ruleFile_ = 0;
  blockHolder_ = SIZE_MAX;
  duration_ = firstTimeStamp_ = lastTimeStamp_ = position_ = 0;
  totalBytes_ = 0;
  longestRun_ = 0;
  loop_ = 0;
  forward_ = 1;
  keyFramesOnly_ = 0;
}

int ZORVReadFile::CloseFile() {
  plat::BiasedSection::Guard guard(lock_);
  ResetList();  // the segments close their files as they go
  return ZORV_OK;
}

// Paths that fail are skipped without error, so an index in files_ need not match the same index
// in paths; only a list with no opened file fails.
int ZORVReadFile::OpenFile(const char* const* paths, int32_t count, ZORV_FILE_INFO* info) {
  if (paths == nullptr || count < 1) return ZORV_ERR_INVALID_ARG;
  plat::BiasedSection::Guard guard(lock_);
  ResetList();
  // Reserving for every path up front lets the push_back calls in the loop below add entries
  // without reallocating.
  try {
    files_.reserve(static_cast<size_t>(count));
    starts_.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return ZORV_ERR_NO_MEMORY;
  }
  uint32_t largestPayload = 0;
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<ZORVFileSegment> seg(new (std::nothrow) ZORVFileSegment());
    if (!seg) {
      ResetList();
      return ZORV_ERR_NO_MEMORY;
    }
    // A path that cannot be opened is passed over.
    if (seg->SetPath(paths[i]) != ZORV_OK) continue;
    // A picture adds its size to totalBytes_ but nothing to duration_, the longest run or the
    // frame buffer's size.
    if (IsPicturePath(paths[i])) {
      if (seg->OpenPicture() != ZORV_OK) continue;
    } else {
      if (seg->Open() != ZORV_OK) continue;
      seg->SetBlockBuffer(&block_);
      duration_ += seg->Duration();
      longestRun_ = std::max(longestRun_, seg->LongestRun());
      largestPayload = std::max(largestPayload, seg->LargestPayload());
    }
    totalBytes_ += seg->FileSize();
    // starts_[i] is where file i begins on the list's time line, the sum of the earlier files'
    // durations: durations 5000 and 3000 give starts 0 and 5000.
    starts_.push_back(files_.empty() ? 0 : starts_.back() + files_.back()->Duration());
    files_.push_back(std::move(seg));
  }
  if (files_.empty()) return ZORV_ERR_NOT_OPEN;
  // The shared frame buffer is sized once, from the largest payload of any stream file opened,
  // plus slack.
  if (!frame_.Reserve(size_t{largestPayload} + kFrameSlack)) {
    ResetList();
    return ZORV_ERR_NO_MEMORY;
  }
  firstTimeStamp_ = files_.front()->FirstTimeStamp();
  lastTimeStamp_ = files_.back()->LastTimeStamp();
  if (info != nullptr) FileInfo(info);
  // Reading starts again at the first file.
  current_ = raw_ = ruleFile_ = 0;
  lastFrameResult_ = lastRawResult_ = ZORV_ERR_GENERAL;
  return ZORV_OK;
}

int ZORVReadFile::GetFileInfo(ZORV_FILE_INFO* info) {
  if (info == nullptr) return ZORV_ERR_INVALID_ARG;
  plat::BiasedSection::Guard guard(lock_);
  FileInfo(info);
  return ZORV_OK;
}

void ZORVReadFile::FileInfo(ZORV_FILE_INFO* info) const {
  info->duration = duration_;
  info->firstTimeStamp = firstTimeStamp_;
  info->lastTimeStamp = lastTimeStamp_;
  info->totalBytes = static_cast<uint32_t>(totalBytes_);
  info->longestPRun = longestRun_;
}

int ZORVReadFile::GetPosition(uint32_t* ms) {
  if (ms == nullptr) return ZORV_ERR_INVALID_ARG;
  plat::BiasedSection::Guard guard(lock_);
  *ms = position_;
  return ZORV_OK;
}

// SetBlockBuffer marks the segment as needing its block, and blockHolder_ records which segment
// last received the shared buffer.
void ZORVReadFile::LendBlock(size_t i) {
  files_[i]->SetBlockBuffer(&block_);  // makes it read its block again
  blockHolder_ = i;
}

int ZORVReadFile::PositionFile(size_t i, uint32_t ms) { return Reading(i).SetPosition(ms); }

int ZORVReadFile::SetPosition(uint32_t ms) {
  plat::BiasedSection::Guard guard(lock_);
  return PositionList(ms);
}

// The first file whose span [start, start + duration) holds ms is chosen, so files of zero
// duration are never chosen. With durations 5000 and 3000, ms 6200 selects file 1 at 1200; ms 8000
// passes the range check but matches no span.
int ZORVReadFile::PositionList(uint32_t ms) {
  if (ms > duration_) return ZORV_ERR_INVALID_ARG;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (uint64_t{ms} < uint64_t{starts_[i]} + files_[i]->Duration()) {
      current_ = i;
      return PositionFile(i, ms - starts_[i]);
    }
  }
  // At the duration exactly, or a list of pictures.
  return ZORV_ERR_NOT_FOUND;
}

// An error from converting the fraction to milliseconds is returned as it is, and the position
// stays unchanged.
int ZORVReadFile::Seek(float fraction) {
  plat::BiasedSection::Guard guard(lock_);
  uint32_t ms = 0;
  const int rc = zorv::reader::SeekTarget(fraction, duration_, &ms);
  return rc != ZORV_OK ? rc : PositionList(ms);
}

int ZORVReadFile::SetLoop(uint8_t loop) {
  plat::BiasedSection::Guard guard(lock_);
  loop_ = loop;
  // Reading that ran past the last file goes on from the last one.
  if (loop_ && !files_.empty() && current_ >= files_.size()) current_ = files_.size() - 1;
  return ZORV_OK;
}

// Each segment gets the order first; the list keeps its own copy in forward_.
int ZORVReadFile::SetReadOrder(uint8_t forward) {
  plat::BiasedSection::Guard guard(lock_);
  for (auto& f : files_) f->SetReadOrder(forward);  // a picture's refusal is no error
  forward_ = forward;
  return ZORV_OK;
}

int ZORVReadFile::SetReadKeyFrame(uint8_t keyFramesOnly) {
  plat::BiasedSection::Guard guard(lock_);
  for (auto& f : files_) f->SetReadKeyFrame(keyFramesOnly);
  keyFramesOnly_ = keyFramesOnly;
  return ZORV_OK;
}
