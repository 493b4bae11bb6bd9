// The folders a search phase passed through: paths ending with '/', kept sorted under the
// user's locale collation (letter case ignored, accents kept). Adding a path that collates
// equal to one present does nothing, so the first spelling stays.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace engine {

class DirList {
 public:
  // True when path was added, false when an equal one was already there.
  bool Add(const std::string& path);
  void Clear() {
    dirs_.clear();
    spelled_.clear();
  }
  size_t size() const { return dirs_.size(); }
  bool empty() const { return dirs_.empty(); }
  const std::string& operator[](size_t i) const { return dirs_[i]; }
  const std::vector<std::string>& items() const { return dirs_; }
  std::vector<std::string>::const_iterator begin() const { return dirs_.begin(); }
  std::vector<std::string>::const_iterator end() const { return dirs_.end(); }

 private:
  std::vector<std::string> dirs_;
  std::unordered_set<std::string> spelled_;  // every path of dirs_ as spelled there, to find one again without collating
};

}  // namespace engine
