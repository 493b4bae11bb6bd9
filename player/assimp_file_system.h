// Lets the loader library read through platform::FileSystem, so that object files and the files
// they refer to (materials, buffers, textures) are found with the tool's file-name rules, letter
// case ignored included.
//
// One file can be presented under a second name: the object file is handed to the loader under a
// name whose extension tells it the format found by content, while every other file the object
// refers to is read from where it really is. Files are read whole; writing is refused.
#pragma once

#include <string>

#include <assimp/IOSystem.hpp>

namespace platform {
class FileSystem;
}

namespace player {

class AssimpFileSystem : public Assimp::IOSystem {
 public:
  explicit AssimpFileSystem(platform::FileSystem& fs) : fs_(fs) {}

  // Until the next call, alias names the file whose content is content; the streams opened on it
  // read that content where it lies, so they must be closed before the next call.
  void SetAlias(const std::string& alias, std::string content);
  void ClearAlias();

  bool Exists(const char* path) const override;
  char getOsSeparator() const override { return '/'; }
  Assimp::IOStream* Open(const char* path, const char* mode) override;
  void Close(Assimp::IOStream* stream) override;

 private:
  platform::FileSystem& fs_;
  std::string alias_;
  std::string alias_content_;
};

}  // namespace player
