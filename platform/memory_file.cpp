/*
 * Reads and writes at offsets in a string held by shared pointer, so its other holders see the
 * changes.
 */
#include "platform/memory_file.h"

#include <cerrno>
#include <cstring>

namespace platform {

MemoryFile::MemoryFile(std::string bytes, std::string path)
    : bytes_(std::make_shared<std::string>(std::move(bytes))), path_(std::move(path)) {}

MemoryFile::MemoryFile(std::shared_ptr<std::string> bytes, std::string path)
    : bytes_(std::move(bytes)), path_(std::move(path)) {}

void MemoryFile::ReadAt(uint64_t offset, void* buf, size_t n) {
  // Subtracting from the size, not adding offset and n, avoids wrap-around.
  if (offset > bytes_->size() || n > bytes_->size() - offset) throw FsError(EIO, path_, "short read: " + path_);
  std::memcpy(buf, bytes_->data() + offset, n);
}

void MemoryFile::WriteAt(uint64_t offset, const void* buf, size_t n) {
  // A gap before offset is filled with zero bytes.
  if (offset + n > bytes_->size()) bytes_->resize(offset + n);
  std::memcpy(bytes_->data() + offset, buf, n);
}

}  // namespace platform
