// Test helpers that read a stream file back through the format's parsers: the
// closed form (tail, 'y', blocks, 'w') with every cross-check the readers rely
// on, and the rebuild of an unclosed file from its last complete block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SDK/storekit/format/stream_format.h"

namespace zorv::test {

using FileBytes = std::vector<uint8_t>;

// One 'x' block as read from the file: where it starts, its header, and its entries in index
// order.
struct ParsedBlock {
  uint32_t offset = 0;
  ZORV_BLOCK_HEADER head{};
  std::vector<ZORV_BLOCK_ENTRY> entries;
};

// Filled by ParseClosedFile; seconds[i] is the 'y' entry that points at blocks[i], so the two
// vectors stay the same length and order.
struct ParsedFile {
  ZORV_FILE_TAIL tail{};
  std::vector<ZORV_SECOND_ENTRY> seconds;
  std::vector<ParsedBlock> blocks;
  std::vector<ZORV_EVENT_ENTRY> events;
};

// The block at an offset, whole within the file and within what readers take.
inline std::string ParseBlockAt(const FileBytes& file, uint64_t offset, ParsedBlock& out) {
  // Rejecting an offset at or past the end keeps file.size() - offset from wrapping around.
  if (offset >= file.size()) return "block offset past the end";
  ZORV_BLOCK_HEADER head{};
  if (!format::ParseBlock(file.data() + offset, file.size() - offset, head)) {
    return "no whole 'x' block at " + std::to_string(offset);
  }
  // Kept as 32 bits, the width CheckBackLinks compares against a header's previousOffset.
  out.offset = static_cast<uint32_t>(offset);
  out.head = head;
  out.entries.clear();
  for (size_t i = 0; i < head.entryCount; ++i) {
    const ZORV_BLOCK_ENTRY e = format::BlockEntryAt(file.data() + offset, i);
    // Each payload must end at or before its block's first byte, and the sum is taken in 64 bits
    // so it cannot wrap. Example: an entry at 100 with length 50 ends at 150, so a block at 150
    // passes and one at 149 fails.
    if (uint64_t{e.offset} + format::PayloadLength(e.nalWord) > offset) {
      return "entry payload does not lie before its block";
    }
    out.entries.push_back(e);
  }
  return "";
}

// Block i must carry number i, cut to 16 bits. Its tag number must equal the previous block's
// length and its previousOffset that block's offset. Block 0 carries zero for both. Example: after
// a 3-entry block 0 at offset 0, block 1 must hold 52 (16 + 3 * 12) and offset 0.
inline std::string CheckBackLinks(const std::vector<ParsedBlock>& blocks) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    const ParsedBlock& b = blocks[i];
    if (b.head.blockNumber != static_cast<uint16_t>(i)) return "block number out of sequence";
    const uint32_t prevLength = format::TagNumber(b.head.tagWord);
    const uint32_t expectLength =
        i == 0 ? 0 : static_cast<uint32_t>(format::BlockLength(blocks[i - 1].entries.size()));
    const uint32_t expectOffset = i == 0 ? 0 : blocks[i - 1].offset;
    if (prevLength != expectLength || b.head.previousOffset != expectOffset) {
      return "back link of block " + std::to_string(i) + " is wrong";
    }
  }
  return "";
}

// A closed file: tail, second index, every block and the event index.
inline std::string ParseClosedFile(const FileBytes& file, ParsedFile& out) {
  using namespace format;
  // Starts from an empty result, so nothing from an earlier call is left behind.
  out = ParsedFile{};
  if (file.size() < kFileTailSize) return "shorter than a tail";
  // Only the full tail counts as closed; a file ending in the short form is refused here.
  if (FindTail(file.data() + file.size(), file.size(), out.tail) != TailForm::kFull) {
    return "no 88-byte tail";
  }
  const ZORV_FILE_TAIL& t = out.tail;
  // The 'y' chunk's length travels in the tail's tag word, not in a field of its own.
  const uint64_t yOffset = t.secondOffset, yLength = TagNumber(t.tagWord);
  uint32_t count = 0;
  // The 64-bit sum cannot wrap. Requiring the length to equal exactly count entries also refuses
  // stray bytes inside the chunk.
  if (yOffset + yLength > file.size() ||
      !ParseChunk(file.data() + yOffset, yLength, kTagSecond, &count) ||
      SecondIndexLength(count) != yLength) {
    return "bad 'y' chunk";
  }
  uint32_t records = 0, largestBlock = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const ZORV_SECOND_ENTRY s = SecondEntryAt(file.data() + yOffset, i);
    ParsedBlock block;
    const std::string err = ParseBlockAt(file, s.blockOffset, block);
    if (!err.empty()) return err;
    if (BlockLength(block.entries.size()) != s.blockLength) return "'y' length differs from block";
    uint16_t keys = 0;
    // Records of type 0xB1 are counted as key pictures, to compare with the 'y' entry's count.
    for (const ZORV_BLOCK_ENTRY& e : block.entries) keys += RecordType(e.nalWord) == 0xB1;
    if (keys != s.keyPictures) return "'y' key pictures differ from block";
    records += block.head.entryCount;
    largestBlock = std::max<uint32_t>(largestBlock, s.blockLength);
    out.seconds.push_back(s);
    out.blocks.push_back(block);
  }
  const std::string links = CheckBackLinks(out.blocks);
  if (!links.empty()) return links;
  if (records != t.recordCount) return "tail record count differs";
  if (largestBlock != t.largestBlock) return "tail largest block differs";
  const uint64_t wOffset = t.eventOffset, wLength = t.eventLength;
  if (wOffset + wLength > file.size() ||
      !ParseChunk(file.data() + wOffset, wLength, kTagEvent, &count) ||
      EventIndexLength(count) != wLength) {
    return "bad 'w' chunk";
  }
  for (uint32_t i = 0; i < count; ++i) out.events.push_back(EventEntryAt(file.data() + wOffset, i));
  // Checks the closing layout: 'y' ends where 'w' begins, and 'w' ends where the tail begins, with
  // the tail as the file's last bytes.
  if (wOffset + wLength + kFileTailSize != file.size() || yOffset + yLength != wOffset) {
    return "closing chunks not in order y, w, z at the end";
  }
  return "";
}

// An unclosed file: the last 'x' block that ends within the file, then the
// back links down to block 0 (as the readers' rebuild does).
inline std::string RebuildBlocks(const FileBytes& file, std::vector<ParsedBlock>& out) {
  out.clear();
  // Each position from file.size() - kBlockHeaderSize down to 0 is tried, because a later start
  // could not hold a header. Example: 100 bytes with a 16-byte header tries 84 first. A file
  // shorter than a header runs no iteration at all.
  for (size_t pos = file.size() < format::kBlockHeaderSize ? 0 : file.size() - format::kBlockHeaderSize + 1;
       pos-- > 0;) {
    ParsedBlock last;
    // A position that does not parse is skipped, so the first hit from the end is the last
    // complete block.
    if (!ParseBlockAt(file, pos, last).empty()) continue;
    std::vector<ParsedBlock> chain{last};
    // The walk follows previousOffset down to block 0. One broken link fails the whole rebuild; no
    // earlier start position is tried.
    while (chain.back().head.blockNumber > 0) {
      ParsedBlock prev;
      const std::string err = ParseBlockAt(file, chain.back().head.previousOffset, prev);
      if (!err.empty()) return err;
      chain.push_back(prev);
    }
    // The chain was gathered newest first, so it is reversed into file order before the links are
    // checked.
    out.assign(chain.rbegin(), chain.rend());
    return CheckBackLinks(out);
  }
  return "no complete 'x' block";
}

inline FileBytes PayloadOf(const FileBytes& file, uint32_t nalWord, uint32_t offset) {
  const uint32_t n = format::PayloadLength(nalWord);
  // Returns an empty payload when it would run past the end of the file.
  if (uint64_t{offset} + n > file.size()) return {};
  return FileBytes(file.begin() + offset, file.begin() + offset + n);
}

}  // namespace zorv::test
