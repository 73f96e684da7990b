// The file behind one stream file segment: opened read-only while a recorder
// may still be writing it, read at absolute offsets. Small payloads are served
// from a read-ahead window filled by large sequential reads, so that forward
// reading costs about what plain sequential reading of the file costs: a
// payload may even be handed out in place, with a frame header written into
// the window just before it.
//
// The window is sized by what is read into it: the first payload read after
// opening reads on to the end of its block only (a seek costs one short
// read), and each later one reads twice as far, up to kWindowSize bytes, as
// reading goes on. Its memory is kept when the file closes, for the next file
// the segment opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/win32/read_file.h"

namespace zorv::reader {

class SegmentFile {
 public:
  static constexpr size_t kWindowSize = 256 * 1024;
  // Writable bytes before every payload handed out in place: room for a frame
  // header and one NAL header, rounded so that the window's reads land on
  // cache-line boundaries.
  static constexpr size_t kFrameHeadroom = 64;

  // False when the file does not exist or cannot be opened.
  bool Open(const char* path);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  // The file's size as the system reports it now.
  bool Size(uint64_t* size) const;
  // Reads exactly n bytes at offset; false on an I/O error or a short read.
  bool ReadExact(uint64_t offset, void* data, size_t n);
  // As ReadExact, through the read-ahead window (for the payloads of forward
  // reading, which lie one after the other).
  bool ReadAhead(uint64_t offset, void* data, size_t n);
  // As ReadExact for an index block whose payloads lie in [regionStart,
  // offset): on a miss the window is filled from regionStart up to fillEnd
  // (the end of a later block, so that the next fill starts where the next
  // block's payloads do), and the payloads read next are there too.
  bool ReadBlockAhead(uint64_t offset, void* data, size_t n, uint64_t regionStart,
                      uint64_t fillEnd);
  // Where the payloads read next end: the end of the block that indexes them.
  // A payload read that misses the window fills it up to there.
  void SetReadAheadEnd(uint64_t end) { readAheadEnd_ = end; }
  // The n bytes at offset in the window (filled from offset when they are not
  // there), with kFrameHeadroom bytes before them that the caller may write.
  // The window gives up everything up to their end, so later reads of those
  // bytes go to the file. Null when n is too large for the window or the bytes
  // cannot be read.
  uint8_t* InPlace(uint64_t offset, size_t n) {
    if (n >= kWindowSize / 4) return nullptr;
    if (!InWindow(offset, n) && (!Fill(offset, FillLength(offset, n)) || !InWindow(offset, n))) {
      return nullptr;
    }
    return TakeInPlace(offset, n);
  }
  // As InPlace, for bytes that are in the window already; null when they are not.
  uint8_t* InPlaceIfThere(uint64_t offset, size_t n) {
    return n < kWindowSize / 4 && InWindow(offset, n) ? TakeInPlace(offset, n) : nullptr;
  }
  // Whether the n bytes at offset are in the window (a read of them costs a copy).
  bool Holds(uint64_t offset, size_t n) const { return InWindow(offset, n); }
  // Reads up to n bytes; the count read goes to *got (0 at the end of the file).
  bool ReadSome(uint64_t offset, void* data, size_t n, size_t* got);

 private:
  uint8_t* TakeInPlace(uint64_t offset, size_t n) {
    uint8_t* at = WindowAt(offset);
    // The caller writes over the bytes before `at`: they stop mirroring the file.
    windowStart_ = offset + n;
    windowData_ = at + n;
    return at;
  }
  bool InWindow(uint64_t offset, size_t n) const {
    return offset >= windowStart_ && offset <= windowEnd_ && n <= windowEnd_ - offset;
  }
  uint8_t* WindowAt(uint64_t offset) const {
    return windowData_ + static_cast<size_t>(offset - windowStart_);
  }
  size_t FillLength(uint64_t offset, size_t n);
  bool Fill(uint64_t offset, size_t length);
  bool Reserve(size_t length);

  std::unique_ptr<plat::ReadOnlyFile> file_;
  struct AlignedFree {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{kWindowAlignment}); }
  };
  static constexpr size_t kWindowAlignment = 4096;
  std::unique_ptr<uint8_t[], AlignedFree> window_;
  size_t capacity_ = 0;       // bytes the window can take after its headroom
  uint64_t windowStart_ = 0;  // file offset of the first valid byte
  uint64_t windowEnd_ = 0;    // and past the last one
  uint8_t* windowData_ = nullptr;  // where the first valid byte is held
  uint64_t readAheadEnd_ = 0;
  size_t readAhead_ = 0;  // how far the next payload read reads at least
};

}  // namespace zorv::reader
