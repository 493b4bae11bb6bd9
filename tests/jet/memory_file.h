// An in-memory platform::RandomAccessFile for tests that build or damage database bytes
// without touching the disk.
#pragma once

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace testing_support {

class MemoryFile : public platform::RandomAccessFile {
 public:
  explicit MemoryFile(std::string bytes, std::string path = "memory.mdb")
      : bytes_(std::make_shared<std::string>(std::move(bytes))), path_(std::move(path)) {}
  // Shares the bytes with another MemoryFile, so a test can look at what was written.
  MemoryFile(std::shared_ptr<std::string> bytes, std::string path)
      : bytes_(std::move(bytes)), path_(std::move(path)) {}

  uint64_t Size() override { return bytes_->size(); }
  void ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset > bytes_->size() || n > bytes_->size() - offset) {
      throw platform::FsError(EIO, path_, "short read: " + path_);
    }
    std::memcpy(buf, bytes_->data() + offset, n);
  }
  void WriteAt(uint64_t offset, const void* buf, size_t n) override {
    if (offset + n > bytes_->size()) bytes_->resize(offset + n);
    std::memcpy(bytes_->data() + offset, buf, n);
  }
  void Truncate(uint64_t size) override { bytes_->resize(size); }
  void Sync() override {}
  const std::string& path() const override { return path_; }

  const std::shared_ptr<std::string>& bytes() const { return bytes_; }

 private:
  std::shared_ptr<std::string> bytes_;
  std::string path_;
};

inline std::unique_ptr<MemoryFile> MakeMemoryFile(std::string bytes) {
  return std::make_unique<MemoryFile>(std::move(bytes));
}

}  // namespace testing_support
