// Damaged disks: huge lengths and counts, index position 0, key groups cut at
// a block's end or without their 0xA0, negative ids, files cut short. Each
// case runs the search, the open and every read mode, each call under a time
// limit; every call ends with a result (the error the case names where it is
// certain), and every frame handed out is a whole container frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "recdisk/support/disk_test.h"
#include "recdisk/support/standard_disk.h"

namespace zorv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Aborts the program, naming the call, when a call runs past its limit.
class Watchdog {
 public:
  // thread_ is declared after every other member, so the watch thread starts only once limit_,
  // deadline_, stop_, lock_ and label_ are built. Declaring it earlier would let Watch read
  // members that are not yet constructed.
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    // stop_ is set before the join, so Watch leaves its loop within one 20 ms sleep and the
    // destructor does not block for long.
    stop_ = true;
    thread_.join();
  }

  // Runs f under the limit and returns f's result. The label is stored first, under lock_, because
  // Watch may print it at any moment. The deadline is stored next, so a hang is never reported
  // under the previous call's label. A deadline of 0 means no call is running.
  template <typename F>
  auto Call(const std::string& label, F f) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      label_ = label;
    }
    // The deadline is kept as a raw steady_clock tick count so that it fits in an atomic the watch
    // thread can read without the lock.
    deadline_ = (Clock::now() + limit_).time_since_epoch().count();
    auto r = f();
    // Clearing the deadline lets the watcher idle between calls, so time spent outside Call
    // (building disks, for instance) never trips it.
    deadline_ = 0;
    return r;
  }

 private:
  // Polls every 20 ms, so a call that hangs is caught at most about one sleep after its deadline.
  // Watch aborts the whole program instead of failing the test, because a call that never returns
  // cannot be interrupted from here.
  void Watch() {
    while (!stop_) {
      const auto deadline = deadline_.load();
      if (deadline != 0 && Clock::now().time_since_epoch().count() > deadline) {
        // Takes lock_ so that Call cannot rewrite label_ on the test thread while it is being
        // printed.
        std::lock_guard<std::mutex> hold(lock_);
        std::fprintf(stderr, "hung: %s\n", label_.c_str());
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const std::chrono::seconds limit_;
  // Holds 0 while no call runs; otherwise it holds the tick count after which the running call
  // counts as hung.
  std::atomic<Clock::rep> deadline_{0};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string label_;
  std::thread thread_;
};

// A Case field that holds kAny skips its check, so the case only needs every call to end with one
// of the allowed results.
constexpr int kAny = 1;  // no result is certain: only no crash, no hang

// A case is one damage done to an intact standard disk, plus the results expected from the search,
// the open and the first forward read. recording is a pointer to the StandardDisk member that
// names which recording gets opened. It is A unless the case sets it.
struct Case {
  const char* name;
  void (*damage)(const StandardDisk& d);
  // -1 is expected where the damage makes the search itself fail.
  int search;       // ZORV_SearchDevFile_Search, or kAny
  int open;         // of the damaged recording (d.A unless the case names another)
  int firstRead;    // the first forward read after the open, or kAny
  const std::string StandardDisk::*recording = &StandardDisk::A;
};

const TruthRecording& Of(const StandardDisk& d, const std::string& name) { return d.image.Named(name); }
// Each GOP block has a 16-byte head followed by 12-byte entries. For example, entry 3 of GOP 0
// starts at gopHeads[0] + 16 + 36 = gopHeads[0] + 52.
uint64_t EntryAt(const TruthRecording& r, size_t gop, size_t k) { return r.gopHeads[gop] + 16 + 12 * k; }

// Every damage below is applied to a freshly built disk after LoadDisk. Offsets count from the
// start of the named file: the index file, a GOP index file or a data file.
const Case kCases[] = {
    {"GOP count past the block", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       // The low byte keeps the 0x79 head tag and the upper 24 bits become 0xFFFFFF, a GOP count
       // far beyond the block. The open of A must be refused.
       Patch32(a.gopPath, a.gopBlockOffset + 4, 0x79 | 0xFFFFFFu << 8);
     }, 0, ZORV_ERR_OPEN, kAny},
    {"entry count past the data file", [](const StandardDisk& d) {
       const TruthRecording& c = Of(d, d.C);
       // The 16-bit word at +14 of a GOP head is its entry count. 0xFFFF entries of 12 bytes reach
       // 786,420 bytes past C's first head.
       Patch16(c.dataPath, c.gopHeads[0] + 14, 0xFFFF);
     }, 0, kAny, kAny, &StandardDisk::C},
    {"payload length past the file", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       Patch32(d.image.indexPath, a.recEntryOffset + 24, 0xFFFFFFF0u);  // the end too, so it belongs
       // The low byte of the fourth entry of A's first GOP stays a picture type, and its 24-bit
       // length becomes 0xFFFFFF.
       Patch32(a.dataPath, EntryAt(a, 0, 3), ZORV_REC_PICTURE | 0xFFFFFFu << 8);
     }, 0, kAny, kAny},
    {"record count past the records per file", [](const StandardDisk& d) {
       // The 16-bit word at +10 of the first 32-byte full entry. The search is expected to fail
       // with -1, while the open and the first read still succeed.
       Patch16(d.image.indexPath, d.image.fullBase + 32 * 0 + 10, 0x7FFF);
     }, -1, 0, 0},
    {"record count past the records per file, name not found", [](const StandardDisk& d) {
       Patch16(d.image.indexPath, d.image.fullBase + 10, 0x7FFF);
       Patch8(d.image.indexPath, Of(d, d.A).recEntryOffset + 10, 59);  // A's second no longer matches
     }, -1, ZORV_ERR_OPEN, kAny},
    {"index position 0", [](const StandardDisk& d) {
       // The 32-bit word at +28 of D's rec entry is its position in the GOP index file.
       Patch32(d.image.indexPath, Of(d, d.D).recEntryOffset + 28, 0);
     }, 0, ZORV_ERR_OPEN, kAny, &StandardDisk::D},
    {"index position past the GOP index file", [](const StandardDisk& d) {
       Patch32(d.image.indexPath, Of(d, d.D).recEntryOffset + 28, 0xFFFFFFFFu);
     }, 0, ZORV_ERR_OPEN, kAny, &StandardDisk::D},
    {"a key group cut at the block's end", [](const StandardDisk& d) {
       // An entry count of 1 leaves the first GOP with only its leading entry, so the key group
       // runs past the block and the first read fails.
       Patch16(Of(d, d.A).dataPath, Of(d, d.A).gopHeads[0] + 14, 1);
     }, 0, 0, ZORV_ERR_READ},
    {"0xA1 first in its block", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       Patch8(a.dataPath, EntryAt(a, 0, 0), ZORV_REC_LEAD1);
     }, 0, 0, ZORV_ERR_READ},
    {"0xB1 first in its block", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       Patch8(a.dataPath, EntryAt(a, 0, 0), ZORV_REC_KEY_PICTURE);
     }, 0, 0, ZORV_ERR_READ},
    {"0xB1 after an 0xA0 and a non-key picture", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       Patch8(a.dataPath, EntryAt(a, 0, 1), ZORV_REC_PICTURE);
     }, 0, 0, ZORV_ERR_READ},
    {"negative file id in a using entry", [](const StandardDisk& d) {
       // The first word of the second 16-byte using entry. It is the file id, made negative here.
       Patch32(d.image.indexPath, d.image.usingBase + 16 * 1, static_cast<uint32_t>(-5));
     }, -1, ZORV_ERR_OPEN, kAny, &StandardDisk::D},
    {"negative file id in a full entry", [](const StandardDisk& d) {
       Patch32(d.image.indexPath, d.image.fullBase, static_cast<uint32_t>(-7));
     }, 0, ZORV_ERR_OPEN, kAny},
    {"negative channel in a full entry", [](const StandardDisk& d) {
       Patch32(d.image.indexPath, d.image.fullBase + 4, static_cast<uint32_t>(-9));
     }, 0, 0, 0},
    {"walk start past the data files", [](const StandardDisk& d) {
       // The index-file words at 24 and 28 bound the walk over the data files; this case puts the
       // start far past them.
       Patch32(d.image.indexPath, 28, 0x7FFFFFFF);
     }, -1, 0, 0},
    {"walk bounds at the extremes", [](const StandardDisk& d) {
       Patch32(d.image.indexPath, 24, 0x80000000u);
       Patch32(d.image.indexPath, 28, 0);
     }, 0, 0, 0},
    {"channel count past the index file", [](const StandardDisk& d) {
       Patch32(d.image.devicePath, 32, 0x7FFFFFFF);
     }, -1, 0, 0},
    {"data file cut in the middle", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       // Cutting 20 bytes past the second GOP's head keeps the first GOP whole. It leaves the
       // second with its 16-byte head and only 4 bytes of its first entry.
       std::filesystem::resize_file(a.dataPath, a.gopHeads[1] + 20);
     }, 0, 0, 0},
    {"data file cut inside the first block", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       // Thirty bytes past the head leave one whole 12-byte entry and 2 bytes of the next, so even
       // the first read fails.
       std::filesystem::resize_file(a.dataPath, a.gopHeads[0] + 30);
     }, 0, 0, ZORV_ERR_READ},
    {"GOP index file cut inside its entries", [](const StandardDisk& d) {
       const TruthRecording& d0 = Of(d, d.D);
       // Keeps the block's 8-byte head, the first 8-byte GOP entry and 3 bytes of the second.
       std::filesystem::resize_file(d0.gopPath, d0.gopBlockOffset + 8 + 8 + 3);
     }, 0, 0, 0, &StandardDisk::D},
    {"GOP index file of 4 bytes", [](const StandardDisk& d) {
       std::filesystem::resize_file(Of(d, d.D).gopPath, 4);
     }, 0, ZORV_ERR_OPEN, kAny, &StandardDisk::D},
    {"index file cut in its rec table", [](const StandardDisk& d) {
       std::filesystem::resize_file(d.image.indexPath, d.image.recBase + 40);
     }, -1, 0, 0},
    {"GOP offset into the payloads", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       // Entry 30 lies 376 bytes past the head, which is beyond the 280 bytes that hold the head
       // and the 22 entries. The GOP offset, relative to runStart, now points into payload bytes.
       Patch32(a.gopPath, a.gopBlockOffset + 8, static_cast<uint32_t>(EntryAt(a, 0, 30) - a.runStart));
     }, 0, 0, ZORV_ERR_READ},
    // B's GOPs all name A's first GOP, whose frames lie before B: none is B's.
    {"GOP offsets all naming the first GOP", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       // The offset words of the first four 8-byte GOP entries, at +8, +16, +24 and +32, all
       // become 0.
       for (int g = 0; g < 4; ++g) Patch32(a.gopPath, a.gopBlockOffset + 8 + 8 * g, 0);
     }, 0, 0, ZORV_ERR_END, &StandardDisk::B},
    {"GOP offset past 4 GiB", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       Patch32(a.gopPath, a.gopBlockOffset + 8, 0xFFFFFFFFu);
     }, 0, 0, 0},
    {"payload offsets past the file", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       // Sets the offset word at +4 of each of the first GOP's 22 entries, and moves A's end to
       // 0xFFFFFFFF so that those offsets still lie inside the recording's span.
       for (int k = 0; k < 22; ++k) Patch32(a.dataPath, EntryAt(a, 0, k) + 4, 0xFFFFFF00u);
       Patch32(d.image.indexPath, a.recEntryOffset + 24, 0xFFFFFFFFu);
     }, 0, kAny, ZORV_ERR_READ},
    {"end offset before the start", [](const StandardDisk& d) {
       Patch32(d.image.indexPath, Of(d, d.B).recEntryOffset + 24, 100);
     }, 0, kAny, kAny, &StandardDisk::B},
    {"start offset past 4 GiB minus 1", [](const StandardDisk& d) {
       Patch32(d.image.indexPath, Of(d, d.B).recEntryOffset + 20, 0xFFFFFFFFu);
     }, 0, kAny, kAny, &StandardDisk::B},
    {"time stamps that run backwards", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       // The time word at +8 of each entry falls by 40 per record, starting from 0xFFFFFFFF.
       for (int k = 0; k < 22; ++k) Patch32(a.dataPath, EntryAt(a, 0, k) + 8, 0xFFFFFFFFu - 40 * k);
     }, 0, 0, kAny},
    {"every record an 0xA0", [](const StandardDisk& d) {
       const TruthRecording& a = Of(d, d.A);
       // The type byte of all 22 entries of the second GOP becomes a lead record, so that GOP
       // holds no picture.
       for (int k = 0; k < 22; ++k) Patch8(a.dataPath, EntryAt(a, 1, k), ZORV_REC_LEAD0);
     }, 0, 0, 0},
};

// Reads in one mode until a result other than 0 and -1188, at most `calls` times.
void Drain(Watchdog& dog, ZORV_ReadFile& reader, const std::string& label, int calls, int* first = nullptr) {
  for (int i = 0; i < calls; ++i) {
    // Each read runs under the watchdog with its own label and index, so a hang names the mode and
    // the read that stuck.
    const Got g = dog.Call(label + " read " + std::to_string(i), [&] { return Next(reader); });
    // Only read 0 fills *first; the caller compares it with Case::firstRead.
    if (i == 0 && first != nullptr) *first = g.result;
    // Any result outside this list fails the case, even where the case is kAny.
    const int allowed[] = {0, ZORV_ERR_LEAD_IN, ZORV_ERR_END, ZORV_ERR_START, ZORV_ERR_READ, ZORV_ERR_OPEN,
                           ZORV_ERR_GENERAL};
    ASSERT_NE(std::find(std::begin(allowed), std::end(allowed), g.result), std::end(allowed)) << label;
    // A handed-out frame must be a whole container. It needs its 24-byte head, a size within the
    // frame buffer, the magic word at 0, and a length word at 8 that plus 24 equals the size. Its
    // records must also walk to their end.
    if (g.result == 0 || g.result == ZORV_ERR_LEAD_IN) {
      ASSERT_GE(g.frame.size(), 24u) << label;
      ASSERT_LE(g.frame.size(), zorv::recdisk::kFrameBufferSize) << label;
      EXPECT_EQ(LoadLE32(g.frame.data()), ZORV_FRAME_MAGIC) << label;
      EXPECT_EQ(LoadLE32(g.frame.data() + 8) + 24, g.frame.size()) << label;
      EXPECT_EQ(WalkRecords(g.frame.data(), g.frame.size(), [](const NalRecord&) { return true; }),
                WalkEnd::kComplete)
          << label;
    } else {
      // An error ends this mode only. The caller's next mode starts from wherever the reader
      // stopped.
      return;
    }
  }
}

TEST(CorruptDisk, EveryCallEndsWithAResultAndNoFrameLeavesItsBuffer) {
  const std::string root = ScratchRoot("corrupt");
  diskfixture::G711Tone audio;
  Watchdog dog(std::chrono::seconds(20));
  // One reader serves every case, so each case's open replaces the state left by the one before
  // it.
  ZORV_ReadFile& reader = SharedReader();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The disk is rebuilt from scratch so that no case inherits the previous case's damage.
    std::filesystem::remove_all(root);
    const StandardDisk disk = MakeStandardDisk(root, &audio);
    ASSERT_EQ(LoadDisk(root), 0);  // the geometry of the sound disk
    // The damage comes after LoadDisk, so the loaded geometry is taken from the intact disk.
    c.damage(disk);
    const std::string label = c.name;
    std::vector<std::string> names;
    const int searched = dog.Call(label + " search", [&] { return SearchNames(WideCondition(), &names); });
    if (c.search != kAny) {
      EXPECT_EQ(searched, c.search);
    }
    // Dereferences the Case's member pointer to get the name of the recording to open.
    const std::string& name = disk.*(c.recording);
    const int opened = dog.Call(label + " open", [&] { return Open(reader, {name}); });
    if (c.open != kAny) {
      EXPECT_EQ(opened, c.open);
    }
    // A case only stops here when its open failure is certain. With kAny, reads go on even after a
    // failed open, which also drives a reader whose last open failed.
    if (opened == ZORV_ERR_OPEN && c.open != kAny) continue;
    int first = 0;
    // Up to 400 forward reads are enough to pass the whole recording of the standard disk, or to
    // stop at its first error.
    Drain(dog, reader, label + " forwards", 400, &first);
    if (c.firstRead != kAny) {
      EXPECT_EQ(first, c.firstRead);
    }
    // The modes change without a reopen, so each Drain carries on from the position the previous
    // one left.
    reader.SetReadKeyFrame(1);
    Drain(dog, reader, label + " key groups forwards", 100);
    reader.SetReadOrder(0);
    Drain(dog, reader, label + " key groups backwards", 100);
    reader.SetReadKeyFrame(0);
    reader.SetReadOrder(1);
    reader.SetPosition(0);
    Drain(dog, reader, label + " forwards after a seek", 30);
    reader.SetReadOrder(0);
    // Twelve reverse-step drains of up to 60 reads each. Each drain ends at its first error or
    // after its reads.
    for (int step = 0; step < 12; ++step) Drain(dog, reader, label + " reverse steps", 60);
    reader.SetLoop(1);
    Drain(dog, reader, label + " reverse steps looping", 200);
    reader.SetReadOrder(1);
    Drain(dog, reader, label + " forwards looping", 200);
    reader.Seek(0.5f);
    Drain(dog, reader, label + " looping after a seek", 50);
    // Looping is turned off again before the next case opens the shared reader.
    reader.SetLoop(0);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zorv::test
