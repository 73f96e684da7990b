#include "platform/sound/output_buffer.h"

#include <algorithm>
#include <cstring>

namespace plat::sound {

uint32_t OutputStream::ReportedPlayCursor(const OutputBuffer& buffer) const { return buffer.playPos; }

OutputBuffer::OutputBuffer(const WAVEFORMATEX& f, uint32_t bytes, uint32_t capabilities)
    : format(f),
      size(bytes),
      flags(capabilities),
      silence(f.wBitsPerSample == 8 ? 0x80 : 0),
      memory(bytes, silence) {}

namespace {

struct Range {
  uint32_t begin;
  uint32_t end;
};

// Copies memory[begin, end) to out, but for the parts inside the locked
// ranges, which become silence. Locked bytes are never read: their writer may
// be at work on them.
void CopyUnlocked(const uint8_t* memory, Range span, const Range* locked, int lockedCount,
                  uint8_t silence, uint8_t* out) {
  uint32_t at = span.begin;
  while (at < span.end) {
    // The locked range that covers `at`, or the start of the next one.
    uint32_t copyEnd = span.end;
    uint32_t lockedEnd = at;
    for (int i = 0; i < lockedCount; ++i) {
      const Range& l = locked[i];
      if (l.begin <= at && at < l.end) lockedEnd = std::max(lockedEnd, std::min(l.end, span.end));
      else if (l.begin > at) copyEnd = std::min(copyEnd, l.begin);
    }
    if (lockedEnd > at) {
      std::memset(out + (at - span.begin), silence, lockedEnd - at);
      at = lockedEnd;
      continue;
    }
    std::memcpy(out + (at - span.begin), memory + at, copyEnd - at);
    at = copyEnd;
  }
}

}  // namespace

void OutputBuffer::PlayInto(uint8_t* out, uint32_t n) {
  Range locked[2 * kMaxLocks];
  int count = 0;
  for (const LockRecord& l : locks) {
    if (!l.used) continue;
    locked[count++] = {l.offset, l.offset + l.bytes1};
    if (l.bytes2 > 0) locked[count++] = {0, l.bytes2};
  }
  const uint32_t first = std::min(n, size - playPos);
  CopyUnlocked(memory.data(), {playPos, playPos + first}, locked, count, silence, out);
  if (n > first) CopyUnlocked(memory.data(), {0, n - first}, locked, count, silence, out + first);
  Skip(n);
}

}  // namespace plat::sound
