// The list reader's rules, events and time line: the stored rules listed file
// after file, one rule selected in every file, and the time line of the list
// in list positions (each file's intervals shifted by the durations of the
// files before it). Picture files hold no rules and are passed over, and so
// is a file whose event index cannot be found (a recording that ended before
// its first rule was written): it holds no rules and no events.
#include <new>

#include "zorv_errors.h"
#include "zorv_read_file.h"

namespace {

// The segment's answer when a file has no event index to find.
bool NoEventIndex(int rc) { return rc == ZORV_ERR_GENERAL; }

}  // namespace

int ZORVReadFile::GetFirstRule(uint8_t** frame, uint32_t* size) {
  plat::BiasedSection::Guard guard(lock_);
  ruleFile_ = 0;
  for (auto& f : files_) f->ResetRuleCursor(0);
  return NextRule(frame, size);
}

int ZORVReadFile::GetNextRule(uint8_t** frame, uint32_t* size) {
  plat::BiasedSection::Guard guard(lock_);
  return NextRule(frame, size);
}

int ZORVReadFile::NextRule(uint8_t** frame, uint32_t* size) {
  if (frame != nullptr) *frame = nullptr;
  if (size != nullptr) *size = 0;
  for (; ruleFile_ < files_.size(); ++ruleFile_) {
    ZORVFileSegment& f = *files_[ruleFile_];
    if (!f.IsOpen()) continue;
    uint32_t got = 0;
    const int rc = f.GetNextRule(ruleFrame_, &got);
    if (rc == ZORV_ERR_NO_MORE_RULES || NoEventIndex(rc)) continue;
    if (rc != ZORV_OK) return rc;
    if (frame != nullptr) *frame = ruleFrame_.data();
    if (size != nullptr) *size = got;
    return ZORV_OK;
  }
  ruleFile_ = 0;  // the next call lists them again from the first file
  return ZORV_ERR_NO_MORE_RULES;
}

int ZORVReadFile::SetRule(const uint8_t* ruleFrame, uint32_t size) {
  plat::BiasedSection::Guard guard(lock_);
  for (auto& f : files_) f->SetRule(ruleFrame, size);
  return ZORV_OK;
}

int ZORVReadFile::SetFastSearch(int32_t flag, const ZORV_FAST_SEARCH* filter, int32_t spare) {
  if (filter == nullptr) return ZORV_ERR_GENERAL;
  plat::BiasedSection::Guard guard(lock_);
  for (auto& f : files_) f->SetFastSearch(flag, filter, spare);
  return ZORV_OK;
}

int ZORVReadFile::GetTimeLine(ZORV_TIME_SEG** segments, uint32_t* bytes) {
  plat::BiasedSection::Guard guard(lock_);
  if (segments != nullptr) *segments = nullptr;
  if (bytes != nullptr) *bytes = 0;
  // No file has more intervals than 'w' entries. Each file's index is
  // looked for once a call: the files without one are marked here.
  uint64_t entries = 0;
  withoutEvents_.assign(files_.size(), false);
  for (size_t i = 0; i < files_.size(); ++i) {
    if (!files_[i]->IsOpen()) continue;
    uint32_t count = 0;
    const int rc = files_[i]->GetRuleCount(&count);
    if (NoEventIndex(rc)) {
      withoutEvents_[i] = true;
      continue;
    }
    if (rc != ZORV_OK) return rc;
    entries += count;
  }
  if (entries > timeLineRoom_) {
    const size_t room = static_cast<size_t>(entries) + 3;
    std::unique_ptr<ZORV_TIME_SEG[]> grown(new (std::nothrow) ZORV_TIME_SEG[room]);
    if (!grown) return ZORV_ERR_NO_MEMORY;
    timeLine_ = std::move(grown);
    timeLineRoom_ = room;
  }
  size_t n = 0;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (!files_[i]->IsOpen() || withoutEvents_[i]) continue;
    uint32_t got = 0;
    const int rc = files_[i]->GetTimeLine(timeLine_.get() + n, timeLineRoom_ - n, &got);
    if (rc != ZORV_OK) return rc;
    for (size_t k = n; k < n + got / sizeof(ZORV_TIME_SEG); ++k) {
      timeLine_[k].start += starts_[i];
      timeLine_[k].end += starts_[i];
    }
    n += got / sizeof(ZORV_TIME_SEG);
  }
  if (segments != nullptr) *segments = timeLine_.get();
  if (bytes != nullptr) *bytes = static_cast<uint32_t>(n * sizeof(ZORV_TIME_SEG));
  return ZORV_OK;
}
