/*
 * Serves the loader's file requests from memory: Open hands out a read-only stream over a whole
 * file, and Close deletes it. The alias is compared first, by exact name, and its stream views
 * alias_content_ without copying it; other paths go to fs_, and their streams own the bytes read.
 * Changing or clearing the alias while such a stream is open would leave its view dangling.
 */
#include "player/assimp_file_system.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <assimp/IOStream.hpp>

#include "platform/file_system.h"

namespace player {
namespace {

// A whole file held in memory: its own copy, or a view of the aliased file's content.
class MemoryStream : public Assimp::IOStream {
 public:
  // owned_ must stay declared before data_, since members are initialised in that order and the
  // view is made from the string.
  explicit MemoryStream(std::string data) : owned_(std::move(data)), data_(owned_) {}
  explicit MemoryStream(std::string_view data) : data_(data) {}

  size_t Read(void* buffer, size_t size, size_t count) override {
    if (size == 0 || count == 0) return 0;
    // Only whole elements are read: with 10 bytes left and a size of 4, two are copied and 2 bytes
    // remain. Dividing also avoids overflow in size * count.
    const size_t available = (data_.size() - pos_) / size;
    const size_t n = std::min(count, available);
    std::memcpy(buffer, data_.data() + pos_, n * size);
    pos_ += n * size;
    return n;
  }
  size_t Write(const void*, size_t, size_t) override { return 0; }
  aiReturn Seek(size_t offset, aiOrigin origin) override {
    size_t target;
    switch (origin) {
      case aiOrigin_SET: target = offset; break;
      case aiOrigin_CUR: target = pos_ + offset; break;
      case aiOrigin_END: target = data_.size() - offset; break;  // the offset counts back from the end
      default: return aiReturn_FAILURE;
    }
    // An offset past the start from aiOrigin_END wraps round to a value above the size, so this
    // one test refuses it too.
    if (target > data_.size()) return aiReturn_FAILURE;
    pos_ = target;
    return aiReturn_SUCCESS;
  }
  size_t Tell() const override { return pos_; }
  size_t FileSize() const override { return data_.size(); }
  void Flush() override {}

 private:
  std::string owned_;
  std::string_view data_;
  size_t pos_ = 0;
};

bool Reads(const char* mode) { return mode != nullptr && std::strchr(mode, 'w') == nullptr && std::strchr(mode, 'a') == nullptr && std::strchr(mode, '+') == nullptr; }

}  // namespace

void AssimpFileSystem::SetAlias(const std::string& alias, std::string content) {
  alias_ = alias;
  alias_content_ = std::move(content);
}

void AssimpFileSystem::ClearAlias() {
  alias_.clear();
  alias_content_.clear();
  // clear() alone keeps the capacity, which may be that of a whole object file.
  alias_content_.shrink_to_fit();
}

bool AssimpFileSystem::Exists(const char* path) const {
  if (path == nullptr) return false;
  if (!alias_.empty() && alias_ == path) return true;
  return fs_.FileExists(path);
}

Assimp::IOStream* AssimpFileSystem::Open(const char* path, const char* mode) {
  if (path == nullptr || !Reads(mode)) return nullptr;
  if (!alias_.empty() && alias_ == path) return new MemoryStream(std::string_view(alias_content_));
  try {
    if (!fs_.FileExists(path)) return nullptr;
    return new MemoryStream(fs_.ReadFile(path));
  } catch (const std::exception&) {
    return nullptr;  // the loader reports a file it cannot open in its own words
  }
}

void AssimpFileSystem::Close(Assimp::IOStream* stream) { delete stream; }

}  // namespace player
