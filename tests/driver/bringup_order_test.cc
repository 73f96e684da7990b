// The bring-up sequences in their order: each routine's register, memory
// window, indirect-port and serial-bus writes as the card model sees them,
// against the order the chip needs, written out here step by step (with the
// quantisation tables computed from the H.264 rules). A write observer turns
// the port protocols back into the accesses they carry; only the test
// thread's writes count, as the interrupt routine and the tick keep running.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_fixture.h"
#include "driver/bringup/bring_up.h"
#include "driver/chip_access.h"
#include "driver/images/chip_images.h"

namespace capdrv::testing {
namespace {

// The four ways a write reaches the chip: plain registers, the memory window mapped past the
// register space, the indirect port's data and command pair, and the serial bus port.
enum class Port { kRegister, kWindow, kIndirect, kSerial };

// One access; `mask` selects the bits compared (a read-modify-write sets or
// clears some and keeps the rest as the chip had them).
struct Access {
  Port port;
  ULONG address;  // serial: bus address << 8 | register
  ULONG value;
  // By default all 32 bits are compared.
  ULONG mask = 0xFFFFFFFF;
};

// Formats one access for failure messages, as port name, address, value and mask.
std::string Describe(const Access& a) {
  // Indexed by the Port value, so the order of these names must follow the order of the enum.
  static const char* kNames[] = {"register", "window", "indirect", "serial"};
  char text[96];
  std::snprintf(text, sizeof text, "%s 0x%X = 0x%X (mask 0x%X)", kNames[static_cast<int>(a.port)], a.address,
                a.value, a.mask);
  return text;
}

// The expected accesses of one sequence, built step by step.
class Steps {
 public:
  // Reg expects this exact value.
  Steps& Reg(ULONG offset, ULONG value) { return Add({Port::kRegister, offset, value}); }
  // Set uses `bits` as both value and mask, so Set(0x4, 5) matches any write that has bits 0 and 2
  // set, whatever the other bits are.
  Steps& Set(ULONG offset, ULONG bits) { return Add({Port::kRegister, offset, bits, bits}); }
  // Clear expects the masked bits to be zero and ignores the rest.
  Steps& Clear(ULONG offset, ULONG bits) { return Add({Port::kRegister, offset, 0, bits}); }
  Steps& Window(ULONG offset, ULONG value) { return Add({Port::kWindow, offset, value}); }
  Steps& Indirect(ULONG address, ULONG value, ULONG mask = 0xFFFFFFFF) {
    return Add({Port::kIndirect, address, value, mask});
  }
  // Only the low byte is compared. Bus and register share one address, so bus 0x50 with register 8
  // becomes 0x5008.
  Steps& Serial(ULONG bus, ULONG reg, ULONG value) { return Add({Port::kSerial, bus << 8 | reg, value, 0xFF}); }
  // count registers from first on, 4 bytes apart.
  Steps& Regs(ULONG first, int count, const std::function<ULONG(int)>& value) {
    // For example, Regs(0x18080, 32, f) expects writes to 0x18080 through 0x180FC in ascending
    // order.
    for (int i = 0; i < count; ++i) Reg(first + 4 * i, value(i));
    return *this;
  }
  Steps& Indirects(ULONG first, int count, ULONG value) {
    for (int i = 0; i < count; ++i) Indirect(first + 4 * i, value);
    return *this;
  }
  Steps& SerialBlock(ULONG bus, ULONG first, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) Serial(bus, first + i, bytes[i]);
    return *this;
  }
  Steps& SerialPairs(ULONG bus, const uint8_t (*pairs)[2], size_t count) {
    for (size_t i = 0; i < count; ++i) Serial(bus, pairs[i][0], pairs[i][1]);
    return *this;
  }
  // The expected start of every serial sequence: bit 0 of 0x18048 set, then 1 written to 0x800C.
  Steps& SerialMasterOn() { return Set(0x18048, 1).Reg(0x800C, 1); }
  Steps& FourBanks(const uint8_t (&bank)[images::kBankBytes]) {
    // The same bank goes to registers 0, 16, 32 and 48 onward on bus 0x50, the layout that
    // ExpectBanks reads back.
    for (ULONG b = 0; b < 4; ++b) SerialBlock(0x50, 16 * b, bank, images::kBankBytes);
    return *this;
  }
  const std::vector<Access>& List() const { return list_; }

 private:
  Steps& Add(Access a) {
    list_.push_back(a);
    return *this;
  }
  std::vector<Access> list_;
};

// The H.264 forward multipliers and dequantisation scales of a 4x4 block:
// by QP mod 6, for positions with both coordinates even, both odd, mixed.
constexpr ULONG kMultipliers[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                      {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
// Rows are indexed by QP mod 6, and columns by the class that PositionClass returns.
constexpr ULONG kScales[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// Positions 0 to 15 run in raster order across the 4x4 block. Position 5 is x=1, y=1, class 1;
// position 1 is x=1, y=0, class 2.
ULONG PositionClass(int position) {
  const int x = position % 4, y = position / 4;
  return x % 2 == 0 && y % 2 == 0 ? 0 : (x % 2 && y % 2 ? 1 : 2);
}
Steps& QuantTables(Steps& s) {
  // The 96 entries are 6 QP rows times 16 positions, all written to 0x800 through 0x97C. The
  // scales then go through the same registers with bit 15 set. Entry 95 is row 5, position 15
  // (x=3, y=3), class 1, so 0x97C ends at 29 | 0x8000.
  s.Regs(0x800, 96, [](int i) { return kMultipliers[i / 16][PositionClass(i % 16)]; });
  return s.Regs(0x800, 96, [](int i) { return kScales[i / 16][PositionClass(i % 16)] | 0x8000; });
}

// The accesses the test thread makes, decoded from the model's writes.
class AccessRecorder {
 public:
  // Remembers which thread built the recorder, and so which thread's writes count. The constructor
  // installs the write observer and the destructor removes it.
  explicit AccessRecorder(cardmodel::CardModel& model) : model_(model), thread_(std::this_thread::get_id()) {
    model_.SetWriteObserver([this](uint32_t offset, uint32_t value) { Note(offset, value); });
  }
  ~AccessRecorder() { model_.SetWriteObserver(nullptr); }
  // Takes the list under the same mutex that Note holds while appending.
  std::vector<Access> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::move(seen_);
  }

 private:
  void Note(uint32_t offset, uint32_t value) {
    // Writes from any other thread are dropped, such as the interrupt routine's and the tick's.
    if (std::this_thread::get_id() != thread_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    // Offsets past the register space are writes through the memory window, recorded relative to
    // its start.
    if (offset >= cardmodel::CardModel::kRegisterBytes) {
      seen_.push_back({Port::kWindow, offset - cardmodel::CardModel::kRegisterBytes, value});
    } else if (offset == kRegIndirectData) {
      // The data word is only latched here; the access is recorded when the command follows.
      indirectData_ = value;
    } else if (offset == kRegIndirectCommand) {
      // Only commands with top byte 0x03 become accesses, at the low 24 bits with the latched
      // data. Data 1 followed by command 0x03000980 records Indirect 0x980 = 1.
      if ((value & 0xFF000000u) == 0x03000000u) seen_.push_back({Port::kIndirect, value & 0xFFFFFF, indirectData_});
    } else if (offset == kRegSerial) {
      // The word packs bus + 0x100 above bit 16, the register in bits 8 to 15 and the value in the
      // low byte. 0x01500850 decodes to bus 0x50, register 8, value 0x50, which is the first write
      // DetectBoard is expected to make.
      seen_.push_back({Port::kSerial, ((value >> 16) - 0x100) << 8 | ((value >> 8) & 0xFF), value & 0xFF});
    } else {
      seen_.push_back({Port::kRegister, offset, value});
    }
  }

  cardmodel::CardModel& model_;
  std::thread::id thread_;
  std::mutex mutex_;
  ULONG indirectData_ = 0;
  std::vector<Access> seen_;
};

// Compares only the common length and stops at the first mismatch, so one wrong access does not
// cascade into a failure for every later one.
void ExpectInOrder(const std::vector<Access>& seen, const std::vector<Access>& expected) {
  const size_t n = std::min(seen.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    const Access& s = seen[i];
    const Access& e = expected[i];
    // Port and address must match exactly, but the values are compared only under the expected
    // mask.
    if (s.port != e.port || s.address != e.address || (s.value & e.mask) != (e.value & e.mask)) {
      ADD_FAILURE() << "access " << i << ": " << Describe(s) << ", expected " << Describe(e);
      return;
    }
  }
  // The message is built only when the check fails, that is when one list is longer, so index n
  // exists in that list.
  EXPECT_EQ(seen.size(), expected.size()) << "first extra or missing: "
                                          << Describe(seen.size() > n ? seen[n] : expected[n]);
}

// Each entry pairs a routine to run with a builder for its expected accesses. The builder takes
// the same extension, so the buffer addresses it expects are the ones the routine used.
struct Sequence {
  const char* name;
  ULONG chipVersion;
  std::function<void(DEVICE_EXTENSION*)> run;
  std::function<Steps(DEVICE_EXTENSION*)> steps;
};

// Expected writes of the global register set-up; `newChip` adds the writes that only the newer
// chip gets and changes some values.
Steps GlobalRegisters(DEVICE_EXTENSION* ext, bool newChip) {
  const ULONG phys = static_cast<ULONG>(ext->EncoderBufferPhysical.QuadPart);
  Steps s;
  if (newChip) {
    s.Reg(0x18004, 0xF7).Reg(0x1800C, 0x3A2).Reg(0x604, 0x20).Reg(0x18054, 3).Reg(0x18064, 0x300016F);
    s.Reg(0x18020, 0xFFFC0);
  } else {
    s.Reg(0x18004, 0x77).Reg(0x604, 0).Reg(0x1800C, 0x122);
  }
  s.Reg(0xA000, 0xC5).Reg(0xA800, 0xC5).Reg(0x8028, 0x15).Reg(0x801C, 0x18).Reg(0x801C, 0).Reg(0x8000, 0);
  s.Reg(0x14, 9).Reg(0x28, 0xFFFF);
  QuantTables(s);
  s.Reg(0x40C, 0x18).Reg(0x20, 0x440).Reg(0x24, 0x440).Reg(0x20C, 0).Reg(0x204, 0x189).Reg(0x1C, 0);
  s.Reg(0x410, 0x60).Reg(0x2C, 0x320).Reg(0x208, 0).Reg(0xA008, 3).Reg(0xA808, 3).Reg(0x1804C, 2);
  // All 32 registers from 0x18080 on get the encoder buffer's physical address.
  s.Regs(0x18080, 32, [phys](int) { return phys; });
  // After 0x5F is written, a read-modify-write sets bits 0 and 2 of 0x4 and keeps the others.
  s.Reg(0x4, 0x5F).Set(0x4, 5).Reg(0x200, 6).Reg(0x40, 0);
  // 0x18084 gets overwritten with the motion vector area, 0xF0000 past the encoder buffer.
  s.Reg(0x18084, phys + 0xF0000);
  s.Reg(0x18, 0x1A).Reg(0x8808, 0).Reg(0x880C, 0xFFFF).Reg(0x8820, 0).Reg(0x4000, 0x6978).Reg(0x4004, 6);
  s.Reg(0x4008, 0x800CFFFF).Reg(0x20000, 0xC003CF).Reg(0x404C, 0x10000);
  return s;
}

Steps Microcode(DEVICE_EXTENSION* ext, bool newChip) {
  Steps s;
  if (newChip) {
    const ULONG snapshot = static_cast<ULONG>(ext->SnapshotBufferPhysical.QuadPart);
    // Only the newer chip gets 32 addresses into the snapshot buffer, 256 bytes apart. For k = 31
    // this is snapshot + 0x19F348 + 7936 at 0x181FC.
    s.Regs(0x18180, 32, [snapshot](int k) { return snapshot + 0x19F348 + 256 * k; });
  }
  // The first image, 1024 words at 0x2000 onward, is framed by 1 and then 0 written to 0x101C.
  s.Reg(0x101C, 1).Regs(0x2000, 1024, [](int i) { return images::kFirstMicrocode[i]; }).Reg(0x101C, 0);
  s.Set(0x4, 1);
  // Bit 7 of 0x30 and window word 0x44 = 2 frame the second image. Its 2048 words go through the
  // memory window from 0x2000, and both are undone afterwards.
  s.Reg(0x30, 0x80).Window(0x44, 2);
  for (ULONG i = 0; i < 2048; ++i) s.Window(0x2000 + 4 * i, images::kSecondMicrocode[i]);
  s.Window(0x44, 0).Clear(0x30, 0x80);
  // Bit 3 of 0x14 is cleared and then set again, as a read-modify-write each time. Its clearing
  // stops the cores.
  s.Clear(0x14, 8).Set(0x14, 8);
  // The memory probe's answer goes to both memory controllers.
  return s.Reg(0xA01C, ext->MemoryConfig).Reg(0xA81C, ext->MemoryConfig);
}

Steps Standard(bool line625) {
  Steps s;
  // Only bit 0 of 0x980 is compared: 1 for 625 lines, 0 for 525 lines.
  s.SerialMasterOn().Indirect(0x980, line625 ? 1 : 0, 1).FourBanks(line625 ? images::kDecoderBank625
                                                                          : images::kDecoderBank525);
  // 16 channels, 16 bytes apart, each get 72 and 36 for 625 lines or 60 and 30 for 525 lines.
  for (ULONG i = 0; i < 16; ++i) s.Indirect(0x804 + 16 * i, line625 ? 72 : 60).Indirect(0x80C + 16 * i, line625 ? 36 : 30);
  s.Indirect(0x1D4, 0xE4).Indirect(0x1D8, 0x22).Indirect(0x1DC, 0x0C);
  return line625 ? s.Indirect(0x1E0, 0x00).Indirect(0x1E4, 0xC8).Indirect(0x1E8, 0x00)
                 : s.Indirect(0x1E0, 0xD5).Indirect(0x1E4, 0xA6).Indirect(0x1E8, 0x00);
}

// Distinct values, so the expected list shows which shadow word lands in which register.
constexpr ULONG kShadow[12] = {0x77, 0x0F0F, 0x5F, 0, 0, 0x1234, 0, 0, 0, 0, 0, 0xABCD};

// Each entry runs on a freshly opened card of its chip version. 0xC011 stands for the older chip.
const Sequence kSequences[] = {
    {"SetupClocks", kChipVersionC012, [](DEVICE_EXTENSION* e) { SetupClocks(e); },
     [](DEVICE_EXTENSION*) {
       Steps s;
       return s.Reg(0x8018, 0xD171).Reg(0x8020, 0x284).Reg(0x8024, 0x20).Reg(0x801C, 0xD);
     }},
    {"InitGlobalRegisters, newer chip", kChipVersionC012,
     [](DEVICE_EXTENSION* e) {
       InitGlobalRegisters(e->Registers, e->MemoryWindow, e->RegisterShadow,
                           static_cast<ULONG>(e->EncoderBufferPhysical.QuadPart));
     },
     [](DEVICE_EXTENSION* e) { return GlobalRegisters(e, true); }},
    {"InitGlobalRegisters, older chip", 0xC011,
     [](DEVICE_EXTENSION* e) {
       InitGlobalRegisters(e->Registers, e->MemoryWindow, e->RegisterShadow,
                           static_cast<ULONG>(e->EncoderBufferPhysical.QuadPart));
     },
     [](DEVICE_EXTENSION* e) { return GlobalRegisters(e, false); }},
    {"RestoreGlobalRegisters", kChipVersionC012,
     [](DEVICE_EXTENSION* e) {
       // The shadow is loaded before the restore, because the restore writes words 0, 1, 2, 5 and
       // 11 back.
       for (int w = 0; w < 12; ++w) e->RegisterShadow[w] = kShadow[w];
       RestoreGlobalRegisters(e->Registers, e->MemoryWindow, e->RegisterShadow,
                              static_cast<ULONG>(e->EncoderBufferPhysical.QuadPart));
     },
     [](DEVICE_EXTENSION* e) {
       const ULONG phys = static_cast<ULONG>(e->EncoderBufferPhysical.QuadPart);
       Steps s;
       s.Reg(0x8000, 0).Reg(0x14, 8).Reg(0x28, kShadow[1]).Reg(0x18004, kShadow[0]);
       QuantTables(s);
       s.Reg(0x20, 0x1440).Reg(0x24, 0x440).Reg(0x204, 0x189).Reg(0x410, 0x60).Reg(0x2C, 0x320).Reg(0x208, 0);
       s.Reg(0x18080, phys).Reg(0x4, kShadow[2]).Reg(0x200, 6).Reg(0x40, kShadow[5]);
       s.Reg(0x18, 0x1A).Reg(0x8808, 0).Reg(0x880C, 0xFFFF).Reg(0x8820, 0).Reg(0x1C, 0).Reg(0x20C, kShadow[11]);
       // The restore writes 0x18080 once, where the init fills all 32 registers.
       return s.Reg(0x18020, 0xFFFC0).Reg(0x20000, 0xC003CF).Reg(0x9800, 0).Reg(0x18084, phys + 0xF0000);
     }},
    {"LoadMicrocode, newer chip", kChipVersionC012, [](DEVICE_EXTENSION* e) { LoadMicrocode(e); },
     [](DEVICE_EXTENSION* e) { return Microcode(e, true); }},
    {"LoadMicrocode, older chip", 0xC011, [](DEVICE_EXTENSION* e) { LoadMicrocode(e); },
     [](DEVICE_EXTENSION* e) { return Microcode(e, false); }},
    {"InitC000Block", kChipVersionC012, [](DEVICE_EXTENSION* e) { InitC000Block(e); },
     [](DEVICE_EXTENSION*) {
       Steps s;
       s.Reg(0xC010, 0).Reg(0xC014, 0x318).Reg(0xC018, 0x318);
       // 32 registers, 0xC100 through 0xC17C, each get 0xFFFF.
       return s.Regs(0xC100, 32, [](int) { return 0xFFFFu; }).Reg(0xC028, 0);
     }},
    {"DetectBoard", kChipVersionC012, [](DEVICE_EXTENSION* e) { DetectBoard(e); },
     [](DEVICE_EXTENSION*) {
       Steps s;
       // Serial master on, then register 8 written on bus 0x50 and on bus 0x51.
       return s.SerialMasterOn().Serial(0x50, 8, 0x50).Serial(0x51, 8, 0);
     }},
    {"InitInternalDecoder", kChipVersionC012, [](DEVICE_EXTENSION* e) { InitInternalDecoder(e->Registers); },
     [](DEVICE_EXTENSION*) {
       // Address and value pairs through the indirect port, expected in exactly this order.
       static constexpr ULONG kWrites[][2] = {
           {0x188, 0x03}, {0x190, 0x31}, {0x194, 0x75}, {0x198, 0xB9}, {0x19C, 0xFD}, {0x1A0, 0x20}, {0x1A4, 0x64},
           {0x1A8, 0xA8}, {0x1AC, 0xEC}, {0x37C, 0x04}, {0x374, 0xC0}, {0x1B0, 0xF1}, {0x1C4, 0x10}, {0x38C, 0x40},
           {0x1D4, 0xE4}, {0x1D8, 0x22}, {0x1DC, 0x0C}, {0x1E0, 0x00}, {0x1E4, 0xC8}, {0x1E8, 0x00}, {0x180, 0x33},
           {0x184, 0x33}, {0x10, 0x05},  {0x50, 0x05},  {0x90, 0x05},  {0xD0, 0x05},  {0x3CC, 0xE4}};
       Steps s;
       for (const auto& w : kWrites) s.Indirect(w[0], w[1]);
       return s;
     }},
    {"InitExternalDecoder", kChipVersionC012, [](DEVICE_EXTENSION* e) { InitExternalDecoder(e->Registers); },
     [](DEVICE_EXTENSION*) {
       using namespace images;
       Steps s;
       // The external decoder on serial bus 0x50 gets the start banks first, then pairs and blocks
       // alternating.
       s.SerialMasterOn().FourBanks(kDecoderBankStart).SerialPairs(0x50, kDecoderStartPairs1, kStartPairs1);
       s.SerialBlock(0x50, 0xD0, kDecoderStartBlock1, kStartBlock1).SerialPairs(0x50, kDecoderStartPairs2, kStartPairs2);
       return s.SerialBlock(0x50, 0xF0, kDecoderStartBlock2, kStartBlock2)
           .SerialPairs(0x50, kDecoderStartPairs3, kStartPairs3);
     }},
    {"InitVideoInputRegisters", kChipVersionC012, [](DEVICE_EXTENSION* e) { InitVideoInputRegisters(e->Registers); },
     [](DEVICE_EXTENSION*) {
       Steps s;
       for (ULONG a : {0x3B98u, 0x3B9Cu, 0x3BA0u, 0x3BACu, 0x3BB0u, 0x3BB4u}) s.Indirect(a, 1);
       s.Indirect(0xEEC, 0).Indirect(0xEE8, 3).Indirect(0x3BC0, 0).Indirect(0x3BC0, 0xE0).Indirect(0x3BF0, 0xF0);
       s.Indirect(0x900, 0x20).Indirect(0x904, 0x21).Indirect(0x908, 0x22).Indirect(0x90C, 0x23);
       s.Indirects(0x910, 5, 0).Indirect(0x980, 0).Indirect(0xE00, 0).Indirect(0xE04, 0).Indirect(0xFF8, 0);
       // 0xEE8 is written 3 earlier and 5 last; 5 is the value that bringup_test reads back.
       s.Indirects(0xF80, 24, 0).Indirect(0xFF8, 0).Indirect(0x3BF4, 0).Indirect(0xEEC, 0).Indirect(0xEE8, 5);
       // Ends with 8 registers from 0xB60 (up to 0xB7C) and 4 from 0xBA0 (up to 0xBAC), all set to
       // 0xFF.
       return s.Indirects(0xB60, 8, 0xFF).Indirects(0xBA0, 4, 0xFF);
     }},
    {"SetStandard525", kChipVersionC012, [](DEVICE_EXTENSION* e) { SetStandard525(3, e->Registers); },
     [](DEVICE_EXTENSION*) { return Standard(false); }},
    {"SetStandard625", kChipVersionC012, [](DEVICE_EXTENSION* e) { SetStandard625(3, e->Registers); },
     [](DEVICE_EXTENSION*) { return Standard(true); }},
    {"ResetChipCore", kChipVersionC012, [](DEVICE_EXTENSION* e) { ResetChipCore(e->Registers); },
     [](DEVICE_EXTENSION*) {
       Steps s;
       return s.Reg(0x18000, 0xFFFFFFFF).Reg(0x18018, 1);
     }},
    {"ZeroGlobalRegisters", kChipVersionC012,
     [](DEVICE_EXTENSION* e) { ZeroGlobalRegisters(e->Registers, e->RegisterShadow); },
     [](DEVICE_EXTENSION*) {
       Steps s;
       // The same 27 registers, in the same order, that CloseZeroesTheGlobalRegistersAndTheShadow
       // checks after close.
       for (ULONG r : {0x8000u, 0x14u,   0x18004u, 0x28u,    0x20u,    0x24u,   0x20Cu, 0x204u,  0x410u,
                       0x2Cu,   0x208u,  0x4u,     0x200u,   0x40u,    0x8808u, 0x880Cu, 0x8820u, 0x4004u,
                       0x4008u, 0xC020u, 0xC024u,  0xC00Cu,  0x18044u, 0x18040u, 0xC004u, 0x1Cu,   0x18020u}) {
         s.Reg(r, 0);
       }
       return s;
     }},
};

TEST(BringUpOrder, EachSequenceWritesItsStepsInOrder) {
  // One loaded driver serves every sequence; each sequence gets its own card.
  std::unique_ptr<LoadedDriver> driver = LoadCapdrv();
  for (const Sequence& q : kSequences) {
    SCOPED_TRACE(q.name);
    // The open already runs the whole bring-up, and the recorder is created only after it, so it
    // sees only q.run's writes.
    OpenedCard card(*driver, cardmodel::CardModel::Board(8, q.chipVersion));
    ASSERT_TRUE(card.Open());
    DEVICE_EXTENSION* ext = card.Ext();
    std::vector<Access> seen;
    {
      // The block ends the recording: the observer is removed while the card's model still exists.
      AccessRecorder recorder(card.Model());
      q.run(ext);
      seen = recorder.Take();
    }
    // The expected list is built after the run from the same extension, so values such as the
    // physical buffer addresses agree.
    ExpectInOrder(seen, q.steps(ext).List());
  }
}

}  // namespace
}  // namespace capdrv::testing
