// Shared pieces of the recorder-disk tests: a scratch root per test, the log
// lines the code writes, a search that loads a disk, one reader object for the
// whole test program (a process opens at most 128 in its life), and reading
// helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "SDK/storekit/recdisk/disk_log.h"
#include "SDK/storekit/recdisk/disk_state.h"
#include "SDK/storekit/recdisk/read_dev_file.h"
#include "ZORV_StoreKit.h"
#include "fixtures/recdisk/disk_content.h"
#include "fixtures/recdisk/disk_image.h"
#include "zorv_frame_walk.h"

namespace zorv::test {

using diskfixture::Bytes;
using diskfixture::DiskImage;
using diskfixture::DiskSpec;
using diskfixture::TruthFrame;
using diskfixture::TruthRecording;

// Where the lines go while no LogLines catches them: nowhere, so that test
// output stays readable (the code logs several lines per frame).
inline const zorv::recdisk::LogSink* QuietLog() {
  static const zorv::recdisk::LogSink quiet{[](zorv::recdisk::LogTo, const char*, void*) {}, nullptr};
  return &quiet;
}
inline const bool kQuietByDefault = (zorv::recdisk::SetLogSink(QuietLog()), true);

// Catches the lines of the recorder-disk code while it lives.
class LogLines {
 public:
  LogLines() { zorv::recdisk::SetLogSink(&sink_); }
  ~LogLines() { zorv::recdisk::SetLogSink(QuietLog()); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> All() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }
  // Whether a line equal to `line` was logged (to the stream given).
  bool Has(const std::string& line, zorv::recdisk::LogTo to = zorv::recdisk::LogTo::kStderr) {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i] == line && streams_[i] == to) return true;
    }
    return false;
  }
  // Whether a line starting with `prefix` was logged.
  bool HasPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& l : lines_) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const std::string& l : lines_) n += l == line;
    return n;
  }

 private:
  static void Write(zorv::recdisk::LogTo to, const char* line, void* self) {
    auto* me = static_cast<LogLines*>(self);
    std::lock_guard<std::mutex> hold(me->lock_);
    me->lines_.emplace_back(line);
    me->streams_.push_back(to);
  }
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<zorv::recdisk::LogTo> streams_;
  zorv::recdisk::LogSink sink_{&LogLines::Write, this};
};

inline std::string ScratchRoot(const std::string& tag) {
  const char* dir = std::getenv("TMPDIR");
  std::string root = std::string(dir != nullptr ? dir : "/tmp") + "/zorv_recdisk_" + tag + "_" +
                     std::to_string(getpid()) + "/";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  return root;
}

// A search condition over every channel and the whole of 2000-2099.
inline ZORV_SEARCH_COND WideCondition(uint8_t channel = 0xFF) {
  ZORV_SEARCH_COND c{};
  c.channel = channel;
  c.start = ZORV_SEARCH_TIME{2000, 1, 1, 0, 0, 0, 0};
  c.end = ZORV_SEARCH_TIME{2099, 12, 31, 23, 59, 59, 0};
  std::strcpy(c.text, "test");
  return c;
}

// The names a search gives, in order; -1 entries when it fails.
inline int SearchNames(const ZORV_SEARCH_COND& c, std::vector<std::string>* names) {
  ZORV_SEARCH_RESULT* entries = nullptr;
  int32_t size = -1;
  const int r = ZORV_SearchDevFile_Search(&c, &entries, &size);
  if (names != nullptr) names->clear();
  if (r == 0 && names != nullptr) {
    for (int32_t i = 0; i < size / static_cast<int32_t>(sizeof(ZORV_SEARCH_RESULT)); ++i) {
      names->push_back(entries[i].name);
    }
  }
  return r;
}

// Points the library at a disk and loads its geometry, as an application does.
inline int LoadDisk(const std::string& root) {
  if (ZORV_SearchDevFile_SetDir(root.c_str()) != 0) return -1;
  return SearchNames(WideCondition(), nullptr);
}

// One reader object for the whole test program.
inline ZORV_ReadFile& SharedReader() {
  static ZORV_ReadFile* reader = CreateDevFileReader();
  return *reader;
}

// A frame read back: the call's result and a copy of what it handed out.
struct Got {
  int result = 0;
  Bytes frame;
  uint32_t ms = 0;
};

inline Got Next(ZORV_ReadFile& reader) {
  Got g;
  uint8_t* frame = nullptr;
  uint32_t size = 0;
  g.result = reader.GetNextFrame(&frame, &size, &g.ms);
  if ((g.result == 0 || g.result == ZORV_ERR_LEAD_IN) && frame != nullptr) g.frame.assign(frame, frame + size);
  return g;
}

inline int Open(ZORV_ReadFile& reader, const std::vector<std::string>& names, ZORV_FILE_INFO* info = nullptr) {
  std::vector<const char*> pointers;
  for (const std::string& n : names) pointers.push_back(n.c_str());
  ZORV_FILE_INFO local{};
  return reader.OpenFile(pointers.data(), static_cast<int32_t>(pointers.size()), info != nullptr ? info : &local);
}

// The frames of recordings in list order, as forward reading hands them out.
inline std::vector<Bytes> ForwardTruth(const DiskImage& image, const std::vector<std::string>& names,
                                       bool keysOnly = false) {
  std::vector<Bytes> out;
  for (const std::string& n : names) {
    for (const TruthFrame& f : image.Named(n).frames) {
      if (!keysOnly || f.key()) out.push_back(f.bytes);
    }
  }
  return out;
}

// Reads until a result other than 0 (at most `limit` frames); the frames.
inline std::vector<Bytes> ReadUntilEnd(ZORV_ReadFile& reader, int* endResult, size_t limit = 100000) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < limit; ++i) {
    Got g = Next(reader);
    if (g.result != 0) {
      if (endResult != nullptr) *endResult = g.result;
      return out;
    }
    out.push_back(std::move(g.frame));
  }
  if (endResult != nullptr) *endResult = 0;
  return out;
}

// Overwrites bytes of a disk file in place.
inline void PatchBytes(const std::string& path, uint64_t at, const uint8_t* bytes, size_t n) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
}
inline void Patch32(const std::string& path, uint64_t at, uint32_t value) {
  uint8_t b[4];
  StoreLE32(b, value);
  PatchBytes(path, at, b, 4);
}
inline void Patch16(const std::string& path, uint64_t at, uint16_t value) {
  uint8_t b[2];
  StoreLE16(b, value);
  PatchBytes(path, at, b, 2);
}
inline void Patch8(const std::string& path, uint64_t at, uint8_t value) { PatchBytes(path, at, &value, 1); }

inline uint16_t KindOf(const Bytes& frame) { return frame.size() >= 6 ? LoadLE16(frame.data() + 4) : 0; }
inline uint32_t TimeOf(const Bytes& frame) { return frame.size() >= 16 ? LoadLE32(frame.data() + 12) : 0; }

}  // namespace zorv::test
