// An open file held in memory: what a database is built in before it is saved, and what tests
// build or damage database bytes in without touching the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/storage.h"

namespace platform {

class MemoryFile : public RandomAccessFile {
 public:
  explicit MemoryFile(std::string bytes = {}, std::string path = "memory.mdb");
  // Shares the bytes with whoever else holds them, so a test can look at what was written.
  MemoryFile(std::shared_ptr<std::string> bytes, std::string path);

  uint64_t Size() override { return bytes_->size(); }
  // A read past the end throws FsError (EIO); writes past the end extend the file.
  void ReadAt(uint64_t offset, void* buf, size_t n) override;
  void WriteAt(uint64_t offset, const void* buf, size_t n) override;
  void Truncate(uint64_t size) override { bytes_->resize(size); }
  void Sync() override {}
  const std::string& path() const override { return path_; }

  const std::shared_ptr<std::string>& bytes() const { return bytes_; }

 private:
  std::shared_ptr<std::string> bytes_;
  std::string path_;
};

}  // namespace platform
