// An open file whose writes stay in memory over it: reads see them, the file beneath is never
// written, truncated or synced. What a dry run changes a database in, so that the user's file,
// opened for reading only, keeps every byte and its time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage.h"

namespace platform {

class OverlayFile : public RandomAccessFile {
 public:
  explicit OverlayFile(std::unique_ptr<RandomAccessFile> base);

  uint64_t Size() override { return size_; }
  void ReadAt(uint64_t offset, void* buf, size_t n) override;
  void WriteAt(uint64_t offset, const void* buf, size_t n) override;
  void Truncate(uint64_t size) override;
  void Sync() override {}
  const std::string& path() const override { return base_->path(); }
  FileInfo Info() override { return base_->Info(); }
  // The lock is the file's own: a dry run holds its reader's lock on the real file.
  bool TryLock(FileLock kind) override { return base_->TryLock(kind); }

 private:
  static constexpr uint64_t kBlock = 512;
  // The block's bytes as they stand now (a copy, made on its first write).
  std::vector<uint8_t>& Block(uint64_t index);

  std::unique_ptr<RandomAccessFile> base_;
  uint64_t base_size_;
  uint64_t size_;
  std::map<uint64_t, std::vector<uint8_t>> blocks_;  // by block index
};

}  // namespace platform
