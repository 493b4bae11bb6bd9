#include "engine/object_index.h"

#include <algorithm>

#include "engine/path_helpers.h"
#include "platform/text.h"

namespace engine {

ObjectIndex::ObjectIndex(platform::FileSystem& fs, const std::string& root) : root_(root) {
  folders_.push_back({root, 0});
  std::vector<std::string> open_folders;
  try {
    open_folders.push_back(fs.RealPath(root));
  } catch (const platform::FsError&) {
    open_folders.push_back(root);
  }
  Walk(fs, 0, open_folders);
}

// The same descent as FindFileRecursive's, carried through to the end: a folder's files are
// recorded before any of its subfolders is entered, so the first record of a name is the hit the
// search would stop at.
void ObjectIndex::Walk(platform::FileSystem& fs, uint32_t folder, std::vector<std::string>& open_folders) {
  const std::string dir = folders_[folder].path;
  std::vector<platform::DirEntry> entries;
  try {
    entries = fs.List(dir, {});
  } catch (const platform::FsError&) {
    return;  // holds nothing, as for the search
  }
  for (const platform::DirEntry& e : entries) {
    if (!e.is_dir) first_.try_emplace(platform::NameKey(e.name), Hit{folder, e.name});
  }
  for (const platform::DirEntry& e : entries) {
    if (!e.is_dir || e.name == "." || e.name == "..") continue;
    std::string child = dir + e.name + "/";
    std::string real;
    if (e.is_link) {
      try {
        real = fs.RealPath(child);
      } catch (const platform::FsError&) {
        continue;
      }
      if (std::find(open_folders.begin(), open_folders.end(), real) != open_folders.end()) continue;
    } else {
      real = StripTrailingBackslash(open_folders.back()) + "/" + e.name;
    }
    const auto index = static_cast<uint32_t>(folders_.size());
    folders_.push_back({std::move(child), folder});
    open_folders.push_back(std::move(real));
    Walk(fs, index, open_folders);
    open_folders.pop_back();
  }
}

std::string ObjectIndex::Find(const std::string& file_name, DirList& dirs) const {
  const auto it = first_.find(platform::NameKey(file_name));
  if (it == first_.end()) return {};
  const Hit& hit = it->second;
  // The folder of the file and every folder up to the root; the root only when it holds the file.
  dirs.Add(folders_[hit.folder].path);
  for (uint32_t f = hit.folder; f != 0; f = folders_[f].parent) {
    if (folders_[f].parent != 0) dirs.Add(folders_[folders_[f].parent].path);
  }
  return folders_[hit.folder].path + hit.name;
}

}  // namespace engine
