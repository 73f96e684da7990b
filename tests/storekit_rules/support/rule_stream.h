// Stream files with rules and events for the rule tests: the synthetic video
// of the reader tests (a frame every 40 ms, a key frame every 12, an audio
// frame 20 ms after each) with rule and event frames at chosen times, and what
// reading such a file forwards delivers: each event frame with the video frame
// that follows it.
#pragma once

#include <string>
#include <vector>

#include "storekit_reader/support/segment_fixture.h"
#include "zorv_rule_block.h"

inline bool operator==(const ZORV_TIME_SEG& a, const ZORV_TIME_SEG& b) {
  return a.start == b.start && a.end == b.end;
}
inline std::ostream& operator<<(std::ostream& os, const ZORV_TIME_SEG& s) {
  return os << "[" << s.start << ", " << s.end << "]";
}

namespace zorv::test {

// A rule frame of `dataSize` bytes of data (a rule block when 2056).
inline Bytes RuleFrame(uint32_t ts, uint8_t kind, uint32_t window, size_t dataSize = ZORV_RULE_BLOCK_SIZE) {
  Bytes block = NoiseBytes(kind * 31u + window, dataSize);
  if (dataSize >= 8) {
    block[2] = kind;
    StoreLE32(block.data() + 4, window);
  }
  return MvFrame(static_cast<uint8_t>(ZORV_REC_RULE_BASE + kind), ts, block);
}

inline Bytes EventFrame(uint32_t ts, uint8_t kind, uint32_t mask) {
  Bytes data(8, 0);
  StoreLE32(data.data() + 4, mask);
  return MvFrame(static_cast<uint8_t>(ZORV_REC_EVENT_BASE + kind), ts, data);
}

struct Ev {
  uint32_t ms;  // after the file's first time stamp
  uint8_t kind;
  uint32_t mask = 1;
};

// An event delivered, and the video frame that came next (kNone: none came).
struct Delivered {
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t eventMs;
  uint32_t beforeVideoMs;
  bool operator==(const Delivered&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Delivered& d) {
  return os << "{event " << d.eventMs << " before video " << d.beforeVideoMs << "}";
}

// Each event frame among the steps, with the video frame that came next.
inline std::vector<Delivered> DeliveriesOf(const std::vector<Step>& steps) {
  std::vector<Delivered> out;
  size_t pending = 0;
  for (const Step& s : steps) {
    if (s.frame.size() < ZORV_FRAME_HEADER_SIZE) continue;
    const uint16_t kind = LoadLE16(s.frame.data() + 4);
    if (kind == ZORV_KIND_MV) {
      out.push_back({s.ms, Delivered::kNone});
      ++pending;
    } else if (kind != ZORV_KIND_AUDIO) {
      for (size_t i = out.size() - pending; i < out.size(); ++i) out[i].beforeVideoMs = s.ms;
      pending = 0;
    }
  }
  return out;
}

class RuleFileTest : public SegmentTest {
 protected:
  static constexpr uint32_t kBase = 1000000;

  // A file of `seconds` seconds whose 'w' index holds `mv` (MV frames) in
  // this order; closed, or cut where a recorder that died would leave it.
  std::string MakeFile(const std::string& name, const std::vector<Bytes>& mv, uint32_t seconds = 3,
                       bool closed = true) {
    ScriptOptions o;
    o.seconds = seconds;
    o.baseTime = kBase;
    StreamFileMaker maker;
    for (const Bytes& f : mv) maker.AddFrame(f);
    for (const ScriptFrame& f : MakeScript(o)) maker.AddFrame(f.bytes);
    return Write(name, closed ? maker.Finish() : maker.Unclosed());
  }

  std::string MakeEventFile(const std::string& name, uint8_t ruleKind, uint32_t window,
                            const std::vector<Ev>& events, uint32_t seconds = 3) {
    std::vector<Bytes> mv{RuleFrame(kBase, ruleKind, window)};
    for (const Ev& e : events) mv.push_back(EventFrame(kBase + e.ms, e.kind, e.mask));
    return MakeFile(name, mv, seconds);
  }

  // Selects the rule of a rule frame built here.
  int Select(uint8_t kind, uint32_t window) {
    const Bytes rule = RuleFrame(kBase, kind, window);
    return seg_.SetRule(rule.data(), static_cast<uint32_t>(rule.size()));
  }

  // Reads on until no frame comes; each event frame with the next video frame.
  std::vector<Delivered> ReadDeliveries() { return DeliveriesOf(ReadAll()); }
};

}  // namespace zorv::test
