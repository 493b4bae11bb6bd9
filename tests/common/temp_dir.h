// A fresh folder below the system's temporary folder, removed with everything in it on destruction.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / rel as a string.
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

  // Writes a file (creating its folders) and returns its full path.
  std::string Write(const std::string& rel, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
