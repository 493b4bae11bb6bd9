/*
 * Keeps a sorted vector and a set of exact spellings in step, so repeats skip collation.
 */
#include "engine/dir_list.h"

#include <algorithm>

#include "platform/text.h"

namespace engine {

bool DirList::Add(const std::string& path) {
  if (spelled_.count(path) != 0) return false;
  auto it = std::lower_bound(dirs_.begin(), dirs_.end(), path, [](const std::string& a, const std::string& b) {
    return platform::CollateCompare(a, b) < 0;
  });
  // An equal path can only sit here: "/a/B/" after "/a/b/" stops.
  if (it != dirs_.end() && platform::CollateEquals(*it, path)) return false;
  dirs_.insert(it, path);
  spelled_.insert(path);
  return true;
}

}  // namespace engine
