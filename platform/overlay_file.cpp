/*
 * Lays written bytes over a base file in blocks of 512 bytes. A write has Block copy the touched
 * block into blocks_ and then changes the copy; a read takes held blocks from memory and the gaps
 * between them from the base. size_ is the length callers see, while base_size_ is how much of the
 * base may still show through: it never grows, so bytes once cut off do not come back.
 */
#include "platform/overlay_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

// base_ must stay declared before the sizes: members are initialised in that order, and base_size_
// asks base_ for its length.
OverlayFile::OverlayFile(std::unique_ptr<RandomAccessFile> base)
    : base_(std::move(base)), base_size_(base_->Size()), size_(base_size_) {}

std::vector<uint8_t>& OverlayFile::Block(uint64_t index) {
  auto it = blocks_.find(index);
  if (it != blocks_.end()) return it->second;
  std::vector<uint8_t> bytes(kBlock, 0);
  const uint64_t start = index * kBlock;
  // Only what the file beneath holds and the overlay has not cut off reads through.
  const uint64_t visible = std::min(base_size_, size_);
  // With a base of 700 bytes, block 1 starts at 512, takes 188 bytes from it and keeps zeros for
  // the rest.
  if (start < visible) base_->ReadAt(start, bytes.data(), static_cast<size_t>(std::min(kBlock, visible - start)));
  return blocks_.emplace(index, std::move(bytes)).first->second;
}

void OverlayFile::ReadAt(uint64_t offset, void* buf, size_t n) {
  if (offset + n > size_) {
    throw FsError(EIO, path(), "Unexpected end of file at offset " + std::to_string(offset) + ": " + path());
  }
  auto* out = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const uint64_t index = offset / kBlock;
    const uint64_t within = offset % kBlock;
    // A run of blocks the overlay does not hold is read from the file beneath in one call.
    auto next = blocks_.lower_bound(index);
    if (next == blocks_.end() || next->first != index) {
      // The run ends at the next held block or at the end of the request. Reading 1000 bytes at
      // 100 with only block 1 held takes 412 from beneath, 512 from memory and 76 from beneath.
      const uint64_t until = next == blocks_.end() ? offset + n : std::min<uint64_t>(offset + n, next->first * kBlock);
      const size_t run = static_cast<size_t>(until - offset);
      const uint64_t visible = std::min(base_size_, size_);
      const size_t from_base = offset < visible ? static_cast<size_t>(std::min<uint64_t>(run, visible - offset)) : 0;
      if (from_base > 0) base_->ReadAt(offset, out, from_base);
      // What lies beyond the visible part of the base was never written, so it reads as zeros.
      std::memset(out + from_base, 0, run - from_base);
      out += run;
      offset += run;
      n -= run;
      continue;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, kBlock - within));
    std::memcpy(out, next->second.data() + within, take);
    out += take;
    offset += take;
    n -= take;
  }
}

void OverlayFile::WriteAt(uint64_t offset, const void* buf, size_t n) {
  const auto* in = static_cast<const uint8_t*>(buf);
  const uint64_t end = offset + n;
  while (n > 0) {
    const uint64_t within = offset % kBlock;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, kBlock - within));
    std::memcpy(Block(offset / kBlock).data() + within, in, take);
    in += take;
    offset += take;
    n -= take;
  }
  // Raised only after the copying, so Block still sees the old length while it loads.
  size_ = std::max(size_, end);
}

void OverlayFile::Truncate(uint64_t size) {
  if (size < size_) {
    // Bytes cut off and grown again read as zeros, as a file's do.
    const uint64_t first_gone = (size + kBlock - 1) / kBlock;
    // Truncate(700) drops blocks from index 2 on and clears block 1 from byte 188.
    blocks_.erase(blocks_.lower_bound(first_gone), blocks_.end());
    if (size % kBlock != 0) {
      std::vector<uint8_t>& last = Block(size / kBlock);
      std::fill(last.begin() + static_cast<std::ptrdiff_t>(size % kBlock), last.end(), 0);
    }
    base_size_ = std::min(base_size_, size);
  }
  size_ = size;
}

}  // namespace platform
