// The indirect register port: command and status at 0xB800, data at 0xB804,
// reaching a 24-bit space of indirect registers (stored sparsely).
#pragma once

#include <cstdint>
#include <map>

namespace cardmodel {

class IndirectPort {
 public:
  static constexpr uint32_t kCommand = 0xB800;
  static constexpr uint32_t kData = 0xB804;

  uint32_t ReadCommand(bool stalled);
  void WriteCommand(uint32_t value);
  uint32_t ReadData() const { return data_; }
  void WriteData(uint32_t value) { data_ = value; }

  uint32_t Register(uint32_t address) const;
  void SetRegister(uint32_t address, uint32_t value) { registers_[address] = value; }
  uint64_t Writes() const { return writes_; }

 private:
  void Complete();
  std::map<uint32_t, uint32_t> registers_;
  uint32_t command_ = 0;
  uint32_t data_ = 0;
  int busyReads_ = 0;  // > 0 while a command runs
  uint64_t writes_ = 0;
};

}  // namespace cardmodel
