// The error lines a run collects, in order, duplicates kept. Saved as a text file in the
// locale's character set (UTF-8 where the locale names none), each line ended by CR LF.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace engine {

// The line of a row that failed: the row's name, then why.
inline constexpr char kRowFailed[] = "Při zpracování záznamu %s došlo k chybě: %s";

class ErrorLog {
 public:
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Clear() { lines_.clear(); }
  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  const std::vector<std::string>& lines() const { return lines_; }

  // The file's bytes: every line converted and ended by CR LF.
  std::string FileText() const;
  // Writes FileText() to path, replacing an existing file. Throws platform::FsError.
  void Save(platform::FileSystem& fs, const std::string& path) const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace engine
