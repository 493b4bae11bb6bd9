/*
 * Turns a target path into one relative to a base folder, working on the text alone, and searches
 * a folder tree depth first for a file name. The search keeps one Search object for the whole
 * descent: its stack of real paths stops links from looping, and the folders leading to a hit go
 * into the caller's DirList as the recursion unwinds. FsError from listing or resolving a folder
 * is caught here and treated as nothing found there.
 */
#include "engine/path_helpers.h"

#include <algorithm>
#include <vector>

#include "platform/host_path.h"
#include "platform/text.h"

namespace engine {

namespace {

// "X:" or "//server/share" at the start of p, else "".
std::string_view DrivePart(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    return p.substr(0, 2);
  }
  if (p.size() >= 2 && p[0] == '/' && p[1] == '/') {
    size_t server_end = p.find('/', 2);
    if (server_end == std::string_view::npos) return p;
    size_t share_end = p.find('/', server_end + 1);
    return share_end == std::string_view::npos ? p : p.substr(0, share_end);
  }
  return {};
}

// The folder names of a path that ends with '/' (its drive part removed); an absolute path
// starts with an empty name, so that it never matches a relative one.
std::vector<std::string_view> Folders(std::string_view dir_path) {
  // "/a/b/" gives "", "a", "b"; text after the last '/' would be dropped. The views point into the
  // caller's string, which must outlive them.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < dir_path.size(); ++i) {
    if (dir_path[i] == '/') {
      out.push_back(dir_path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// True when the real path real lies in the real folder within (or is it).
bool RealPathWithin(const std::string& real, const std::string& within) {
  // The root needs its own case: in "/usr" the character after the prefix "/" is 'u', so the
  // separator test below would reject it.
  if (within == "/") return true;
  // The separator test keeps "/data/obj2" from counting as inside "/data/obj".
  return real.size() >= within.size() && real.compare(0, within.size(), within) == 0 &&
         (real.size() == within.size() || real[within.size()] == '/');
}

struct Search {
  platform::FileSystem& fs;
  const std::string& file_name;
  DirList& dirs;
  const SearchLimits& limits;
  std::string within_real;                // real path of limits.links_within, when set
  std::vector<std::string> open_folders;  // real paths of the folders on the current descent

  void Record(const std::string& dir, bool through_link) {
    if (!through_link || limits.record_linked) dirs.Add(dir);
  }

  bool Find(const std::string& dir, std::string& result, bool through_link) {
    std::vector<platform::DirEntry> hits;
    try {
      hits = fs.List(dir, {.pattern = file_name, .literal = true, .include_dirs = false});
    } catch (const platform::FsError&) {
    }
    // A folder's own files win over those in its subfolders, and among several matches the first
    // in listing order is taken.
    if (!hits.empty()) {
      result = dir + hits.front().name;
      Record(dir, through_link);
      return true;
    }
    std::vector<platform::DirEntry> subdirs;
    try {
      subdirs = fs.List(dir, {.include_files = false});
    } catch (const platform::FsError&) {
      return false;
    }
    for (const platform::DirEntry& e : subdirs) {
      if (!e.is_dir || e.name == "." || e.name == "..") continue;
      std::string child = dir + e.name + "/";
      std::string real;
      if (e.is_link) {
        try {
          real = fs.RealPath(child);
        } catch (const platform::FsError&) {
          continue;
        }
        // Only folders open on the current descent are compared, so a link back to an ancestor is
        // skipped, while a folder reachable by two separate links may be searched twice.
        if (std::find(open_folders.begin(), open_folders.end(), real) != open_folders.end()) continue;
        if (!limits.links_within.empty() && !RealPathWithin(real, within_real)) continue;
      } else {
        // A plain subfolder's real path follows from its parent's without asking the file system.
        // Stripping the separator makes a parent of "/" give "/x", not "//x".
        real = StripTrailingSeparator(open_folders.back()) + "/" + e.name;
      }
      open_folders.push_back(real);
      const bool child_through_link = through_link || e.is_link;
      bool found = Find(child, result, child_through_link);
      open_folders.pop_back();
      if (found) {
        // Folders are recorded from the hit upwards. The starting folder has no caller here to
        // record it, so it is added only when it holds the file itself.
        Record(child, child_through_link);
        return true;
      }
    }
    return false;
  }
};

}  // namespace

std::string StripTrailingSeparator(std::string_view s) {
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string RelativeToBase(std::string_view base_in, std::string_view target_in) {
  if (base_in.empty()) return std::string(target_in);
  // The added '/' makes the last name of the base count as a folder; where the base already ended
  // with one, the loop below reduces the pair to a single '/'.
  std::string joined = std::string(base_in) + "/";
  std::string base;
  base.reserve(joined.size());
  for (size_t i = 0; i < joined.size(); ++i) {
    base += joined[i];
    if (joined[i] == '/' && i + 1 < joined.size() && joined[i + 1] == '/') ++i;
  }
  const std::string target = StripTrailingSeparator(target_in);
  if (platform::EqualsIgnoreAsciiCase(StripTrailingSeparator(base), target)) return {};

  // Both strings need names of their own, because the views and folder lists below point into
  // them.
  const std::string base_folder = platform::FolderPrefix(base), target_folder = platform::FolderPrefix(target);
  std::string_view base_dir = base_folder, target_dir = target_folder;
  std::string_view base_drive = DrivePart(base_dir), target_drive = DrivePart(target_dir);
  if (!platform::FileNameEquals(base_drive, target_drive)) return target;
  std::vector<std::string_view> from = Folders(base_dir.substr(base_drive.size()));
  std::vector<std::string_view> to = Folders(target_dir.substr(target_drive.size()));
  // Base "C:/a/b" and target "C:/a/c/f.txt" share "" and "a", so common is 2: one "../" for "b",
  // then "c/", then "f.txt", giving "../c/f.txt".
  size_t common = 0;
  while (common < from.size() && common < to.size() && platform::FileNameEquals(from[common], to[common])) ++common;
  std::string result;
  for (size_t i = common; i < from.size(); ++i) result += "../";
  for (size_t i = common; i < to.size(); ++i) {
    result += to[i];
    result += '/';
  }
  result += target.substr(target_dir.size());
  return result;
}

std::string FindFileRecursive(platform::FileSystem& fs, const std::string& dir, const std::string& file_name,
                              DirList& dirs, const SearchLimits& limits) {
  Search search{fs, file_name, dirs, limits, {}, {}};
  std::string root_real;
  try {
    root_real = fs.RealPath(dir);
  } catch (const platform::FsError&) {
    root_real = dir;
  }
  if (!limits.links_within.empty()) {
    try {
      search.within_real = fs.RealPath(limits.links_within);
    } catch (const platform::FsError&) {
      return {};  // no tree to keep inside: nothing is searched
    }
    if (!RealPathWithin(root_real, search.within_real)) return {};
  }
  // Must be filled before Find runs, which reads open_folders.back() for each plain subfolder.
  search.open_folders.push_back(root_real);
  std::string result;
  search.Find(dir, result, limits.root_through_link);
  return result;
}

bool IsDirEmpty(platform::FileSystem& fs, const std::string& dir) {
  try {
    return fs.List(dir, {}).empty();
  } catch (const platform::FsError&) {
    // A folder that can't be listed also counts as empty, so true does not prove that it was read.
    return true;
  }
}

}  // namespace engine
