// A card model on a virtual clock, reached over the bus as the driver
// reaches it, with the set-up steps that start its activity.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "cardmodel/card_model.h"
#include "platform/clock/virtual_clock.h"
#include "platform/kernel/memory.h"

namespace cardmodel {

using kernel::ULONG;

class CardActivity : public ::testing::Test {
 protected:
  explicit CardActivity(CardConfig config = CardModel::Board(8)) : card_(std::make_unique<CardModel>(config)) {}
  void SetUp() override {
    regs_ = static_cast<volatile ULONG*>(kernel::MmMapIoSpace(card_->BarAddress(), card_->BarLength(), kernel::MmNonCached));
    ASSERT_NE(regs_, nullptr);
    clock_.WaitIdle();
  }
  void TearDown() override { kernel::MmUnmapIoSpace(const_cast<ULONG*>(regs_), card_->BarLength()); }
  ULONG Read(ULONG offset) { return kernel::READ_REGISTER_ULONG(regs_ + offset / 4); }
  void Write(ULONG offset, ULONG v) { kernel::WRITE_REGISTER_ULONG(regs_ + offset / 4, v); }
  void StartClocks() {
    Write(0x8018, 0xD171);
    Write(0x8020, 0x284);
    Write(0x8024, 0x20);
    Write(0x801C, 0xD);
  }
  void Capture(ULONG mask) {
    Write(0x28, mask);
    Write(0x9000, mask);
    Write(0x9004, mask);
  }
  // The internal decoder set to a line standard, as its start and the
  // standard routines leave it.
  void InternalDecoder(bool lines625) {
    card_->SetIndirectRegister(0x1E0, lines625 ? 0x00 : 0xD5);
    card_->SetIndirectRegister(0x1E4, lines625 ? 0xC8 : 0xA6);
  }
  // The buffer channel c fills (0x38), and the one it completed last (0x10
  // for channels 0-7, 0x4C for 8-15).
  ULONG Filling(int c) { return (Read(0x38) >> (2 * c)) & 3; }
  ULONG Done(int c) { return (Read(c < 8 ? 0x10 : 0x4C) >> (2 * (c % 8))) & 3; }

  plat::VirtualClock clock_;  // before the card, so that it paces the card's thread
  std::unique_ptr<CardModel> card_;
  volatile ULONG* regs_ = nullptr;
};

}  // namespace cardmodel
