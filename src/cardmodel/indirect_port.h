// The indirect register port: command and status at 0xB800, data at 0xB804,
// reaching a 24-bit space of indirect registers (stored sparsely).
//
// A command runs for a few status reads: its effect (the register written, or
// the value read latched into the data register) comes only when the busy bit
// clears, so the data register read before then still holds the previous
// value. A command or data write while a command runs is a protocol fault: it
// is counted and ignored, and the running command goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace cardmodel {

class IndirectPort {
 public:
  static constexpr uint32_t kCommand = 0xB800;
  static constexpr uint32_t kData = 0xB804;

  uint32_t ReadCommand(bool stalled);
  // False when the write came while the port was busy (a protocol fault).
  bool WriteCommand(uint32_t value);
  uint32_t ReadData() const { return data_; }
  bool WriteData(uint32_t value);

  bool Busy() const { return busyReads_ > 0; }
  // Lets a running command finish now (for looking at the chip's state).
  void Settle();
  // Registers with behaviour: the hook gives a read's value (true) or leaves
  // it to the stored one (false).
  void SetReadHook(std::function<bool(uint32_t address, uint32_t* value)> hook) { readHook_ = std::move(hook); }
  // A write the hook takes (true) does not store the value.
  void SetWriteHook(std::function<bool(uint32_t address, uint32_t value)> hook) { writeHook_ = std::move(hook); }
  uint32_t Register(uint32_t address) const;
  void SetRegister(uint32_t address, uint32_t value) { registers_[address] = value; }
  uint64_t Writes() const { return writes_; }

 private:
  void Complete();
  std::map<uint32_t, uint32_t> registers_;
  std::function<bool(uint32_t, uint32_t*)> readHook_;
  std::function<bool(uint32_t, uint32_t)> writeHook_;
  uint32_t command_ = 0;
  uint32_t data_ = 0;
  uint32_t latched_ = 0;  // the data a running write command took
  int busyReads_ = 0;     // > 0 while a command runs
  uint64_t writes_ = 0;
};

}  // namespace cardmodel
