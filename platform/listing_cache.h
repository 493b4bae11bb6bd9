// What a PosixFileSystem keeps of the folders it lists while a run says nothing else changes
// them: each PosixFileSystem holds one, kept from the run's ListingsKept to its end.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/text.h"

namespace platform::posix {

// The folders kept listed while a run says nothing else changes them (FileSystem::KeepListings),
// for the PosixFileSystem that holds it. A folder is known by its device and inode, so that
// one reached through a link is still one folder; for each name key it holds the entry
// FindIgnoringCase picks. Every create, rename and removal made here tells it (Added, Removed):
// a new entry joins its folder's listing, a removal forgets the folder's listing. The ids of the
// folders below the root are remembered by path until a folder or a link is removed or renamed.
class ListingCache {
 public:
  using Id = std::pair<dev_t, ino_t>;
  using Names = std::unordered_map<std::u16string, std::string>;

  void Keep(const std::string& root) {
    std::lock_guard lock(mutex_);
    folders_.clear();
    changes_.clear();
    ids_.clear();
    ++unmapped_;
    root_key_ = root.empty() ? std::u16string() : NameKey(WithSlash(root));
  }

  // Whether dir's listing is to be kept, with its id when so, and the count of its changes so
  // far, which Store is handed back.
  bool Keeps(const std::string& dir, Id& id, uint64_t& changes, const Id* known = nullptr) {
    if (!FolderId(dir, true, id, known)) return false;
    std::lock_guard lock(mutex_);
    const auto it = changes_.find(id);
    changes = it == changes_.end() ? 0 : it->second;
    return true;
  }

  // True when dir, spelled as it is, is a folder below the root whose id is known: it is then
  // found as written, and is the folder it was.
  bool KnownFolder(const std::string& dir) {
    std::lock_guard lock(mutex_);
    return ids_.count(dir) != 0;
  }

  // What the kept listing of folder id says of key: nullopt when it is not kept.
  std::optional<std::optional<std::string>> Find(const Id& id, const std::u16string& key) {
    std::lock_guard lock(mutex_);
    const auto folder = folders_.find(id);
    if (folder == folders_.end()) return std::nullopt;
    const auto it = folder->second.find(key);
    if (it == folder->second.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  // Keeps a listing of folder id read after Keeps counted its changes; one that another thread's
  // change of the folder may have overtaken while it was read (copies made side by side) is not
  // kept, but read again when asked.
  void Store(const Id& id, Names names, uint64_t changes) {
    std::lock_guard lock(mutex_);
    const auto it = changes_.find(id);
    if (!root_key_.empty() && changes == (it == changes_.end() ? 0 : it->second)) folders_[id] = std::move(names);
  }

  // An entry made at path.
  void Added(const std::string& path) { Change(path, true); }
  // A folder this process has just made, whose stat gave made_id: empty unless something was seen
  // to change in it since, so its listing is known without reading it.
  void Made(const std::string& dir, const Id& made_id) {
    Id id;
    uint64_t changes = 0;
    if (Keeps(dir, id, changes, &made_id) && changes == 0) Store(id, {}, 0);
  }
  // An entry removed from path (or renamed away); plain_file when it was known to be neither a
  // folder nor a link, which leaves every other path naming what it named.
  void Removed(const std::string& path, bool plain_file) {
    if (!plain_file) {
      std::lock_guard lock(mutex_);
      ids_.clear();
      ++unmapped_;
    }
    Change(path, false);
  }

 private:
  static std::string WithSlash(const std::string& dir) {
    if (dir.empty()) return "./";
    return dir.back() == '/' ? dir : dir + "/";
  }

  // "." or ".." may lead out of the root: such a spelling is not remembered.
  static bool HasDotComponent(const std::string& dir) {
    for (size_t i = 0; i < dir.size();) {
      size_t j = dir.find('/', i);
      if (j == std::string::npos) j = dir.size();
      if ((j - i == 1 && dir[i] == '.') || (j - i == 2 && dir[i] == '.' && dir[i + 1] == '.')) return true;
      i = j + 1;
    }
    return false;
  }

  static bool IdOf(const std::string& dir, Id& id) {
    struct stat st;
    if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    id = {st.st_dev, st.st_ino};
    return true;
  }

  // The id of the folder dir, when it is one (and lies below the root, if only_below_root);
  // known, when given, is the id a stat of it has just given.
  // The ids of folders below the root are remembered by their spelling: nothing but this process
  // changes what those paths name, and it forgets them all whenever it removes or renames away
  // anything that may be a folder or a link (Removed). Other folders are asked each time.
  bool FolderId(const std::string& dir, bool only_below_root, Id& id, const Id* known = nullptr) {
    bool below_root = false;
    uint64_t unmapped = 0;
    {
      std::lock_guard lock(mutex_);
      if (root_key_.empty()) return false;
      if (const auto it = ids_.find(dir); it != ids_.end()) {
        id = it->second;
        return true;
      }
      below_root = NameKey(WithSlash(dir)).compare(0, root_key_.size(), root_key_) == 0;
      unmapped = unmapped_;
    }
    if (only_below_root && !below_root) return false;
    if (known) {
      id = *known;
    } else if (!IdOf(dir, id)) {
      return false;
    }
    if (below_root && !HasDotComponent(dir)) {
      // Not when a removal on another thread may have come between the stat and now.
      std::lock_guard lock(mutex_);
      if (unmapped == unmapped_) ids_.emplace(dir, id);
    }
    return true;
  }

  void Change(const std::string& path, bool added) {
    {
      std::lock_guard lock(mutex_);
      if (root_key_.empty()) return;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    Id id;
    if (!FolderId(dir, false, id)) return;
    std::lock_guard lock(mutex_);
    ++changes_[id];
    const auto folder = folders_.find(id);
    if (folder == folders_.end()) return;
    const std::u16string key = NameKey(name);
    const auto it = folder->second.find(key);
    if (added) {
      if (it == folder->second.end()) {
        folder->second.emplace(key, name);
      } else if (name < it->second) {
        it->second = name;  // the first of the entries in one letter case or another, as a listing finds it
      }
    } else if (it != folder->second.end() && it->second == name) {
      folders_.erase(folder);  // another entry in other letter case may be left: listed again when asked
    }
  }

  std::mutex mutex_;
  std::u16string root_key_;  // NameKey of the root, ending with '/'; empty when nothing is kept
  std::map<Id, Names> folders_;
  std::map<Id, uint64_t> changes_;  // per folder, entries added or removed in it so far
  std::unordered_map<std::string, Id> ids_;  // folders below the root, by their spelling
  uint64_t unmapped_ = 0;                     // how often ids_ was forgotten
};

}  // namespace platform::posix
