#include "engine/object_index.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/path_helpers.h"
#include "platform/text.h"

namespace engine {

struct ObjectIndex::Listing {
  bool failed = false;
  // The subfolder entries (and links to folders), in listing order.
  std::vector<platform::DirEntry> dirs;
  // The files, in listing order: their names one after another, each ending at name_ends[i], and
  // their NameKeys the same way, with the keys' hashes. Made where the folder is listed, so the
  // walking thread neither computes them nor frees an entry at a time; the index keeps the texts.
  std::vector<char> names;
  std::vector<uint32_t> name_ends;
  std::vector<char16_t> keys;
  std::vector<uint32_t> key_ends;
  std::vector<uint64_t> hashes;
};

// Hands the walk each folder's listing: made ahead by threads of its own when there are any,
// else when asked. The threads list every folder below the root that is not reached through a
// link, a folder's subfolders next (first to last, before what was queued earlier), which is the
// order the walk asks for them; a folder the walk asks for before a thread took it is listed
// there and then. Those behind links are listed by the walk, which decides which links it follows.
class ObjectIndex::Lister {
 public:
  Lister(platform::FileSystem& fs, const std::string& root, unsigned threads) : fs_(fs) {
    if (threads <= 1 || !fs.ConcurrentLists()) return;
    queue_.push_back(root);
    queued_.insert(root);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Lister() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  platform::FileSystem& fs() { return fs_; }

  Listing Take(const std::string& dir) {
    std::unique_lock lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    const bool ahead = queued_.erase(dir) > 0;
    if (ahead) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), dir));
    } else if (listing_.count(dir)) {
      done_.wait(lock, [&] { return listed_.count(dir) || failure_; });
      if (failure_) std::rethrow_exception(failure_);
    }
    if (const auto it = listed_.find(dir); it != listed_.end()) {
      Listing listing = std::move(it->second);
      listed_.erase(it);
      return listing;
    }
    lock.unlock();
    Listing listing = List(dir);
    if (ahead) {
      lock.lock();
      QueueSubfolders(dir, listing);
    }
    return listing;
  }

 private:
  Listing List(const std::string& dir) {
    Listing listing;
    std::vector<platform::DirEntry> entries;
    try {
      entries = fs_.List(dir, {});
    } catch (const platform::FsError&) {
      listing.failed = true;
    }
    for (platform::DirEntry& e : entries) {
      if (e.is_dir) {
        listing.dirs.push_back(std::move(e));
        continue;
      }
      const std::u16string key = platform::NameKey(e.name);
      listing.hashes.push_back(std::hash<std::u16string_view>()(key));
      listing.names.insert(listing.names.end(), e.name.begin(), e.name.end());
      listing.name_ends.push_back(static_cast<uint32_t>(listing.names.size()));
      listing.keys.insert(listing.keys.end(), key.begin(), key.end());
      listing.key_ends.push_back(static_cast<uint32_t>(listing.keys.size()));
    }
    return listing;
  }

  void QueueSubfolders(const std::string& dir, const Listing& listing) {
    auto at = queue_.begin();
    for (const platform::DirEntry& e : listing.dirs) {
      if (e.is_link || e.name == "." || e.name == "..") continue;
      std::string child = dir + e.name + "/";
      queued_.insert(child);
      at = std::next(queue_.insert(at, std::move(child)));
    }
    changed_.notify_all();
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      std::string dir = std::move(queue_.front());
      queue_.pop_front();
      queued_.erase(dir);
      listing_.insert(dir);
      lock.unlock();
      Listing listing;
      std::exception_ptr error;
      try {
        listing = List(dir);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      QueueSubfolders(dir, listing);
      listing_.erase(dir);
      listed_.emplace(std::move(dir), std::move(listing));
      if (error && !failure_) failure_ = error;
      done_.notify_all();
    }
  }

  platform::FileSystem& fs_;
  std::mutex mutex_;
  std::condition_variable changed_, done_;
  std::deque<std::string> queue_;               // folders to list, the next first
  std::unordered_set<std::string> queued_;      // what queue_ holds
  std::unordered_set<std::string> listing_;     // being listed by a thread
  std::unordered_map<std::string, Listing> listed_;  // listed, until the walk takes them
  std::exception_ptr failure_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

ObjectIndex::ObjectIndex(platform::FileSystem& fs, const std::string& root, unsigned threads) : root_(root) {
  Lister lister(fs, root, threads);
  folders_.push_back({root, 0});
  std::vector<std::string> open_folders;
  try {
    open_folders.push_back(fs.RealPath(root));
  } catch (const platform::FsError&) {
    open_folders.push_back(root);
  }
  Walk(lister, 0, open_folders);
}

// The same descent as FindFileRecursive's, carried through to the end: a folder's files are
// recorded before any of its subfolders is entered, so the first record of a name is the hit the
// search would stop at.
void ObjectIndex::Walk(Lister& lister, uint32_t folder, std::vector<std::string>& open_folders) {
  platform::FileSystem& fs = lister.fs();
  const std::string dir = folders_[folder].path;
  Listing listing = lister.Take(dir);
  if (listing.failed) return;  // holds nothing, as for the search
  RecordFiles(folder, listing);
  for (const platform::DirEntry& e : listing.dirs) {
    if (e.name == "." || e.name == "..") continue;
    std::string child = dir + e.name + "/";
    std::string real;
    if (e.is_link) {
      met_folder_links_ = true;
      try {
        real = fs.RealPath(child);
      } catch (const platform::FsError&) {
        continue;
      }
      if (std::find(open_folders.begin(), open_folders.end(), real) != open_folders.end()) continue;
    } else {
      real = StripTrailingSeparator(open_folders.back()) + "/" + e.name;
    }
    const auto index = static_cast<uint32_t>(folders_.size());
    folders_.push_back({std::move(child), folder});
    open_folders.push_back(std::move(real));
    Walk(lister, index, open_folders);
    open_folders.pop_back();
  }
}

size_t ObjectIndex::SlotOf(std::u16string_view key, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint64_t tag = hash >> 32 << 32;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint64_t slot = slots_[at];
    if (slot == 0) return at;
    if ((slot >> 32 << 32) != tag) continue;
    const Hit& hit = HitAt(static_cast<uint32_t>(slot) - 1);
    if (hit.hash == hash && std::u16string_view(hit.key, hit.key_size) == key) return at;
  }
}

// It grows by four times at once, rehashing from the hits themselves, so 80,000 names cost a
// handful of rehashes.
void ObjectIndex::Reserve(size_t files) {
  const size_t needed = (hit_count_ + files) * 2;
  if (needed <= slots_.size()) return;
  size_t size = slots_.empty() ? 256 : slots_.size();
  while (size < needed) size *= 4;
  slots_.assign(size, 0);
  const size_t mask = size - 1;
  for (uint32_t i = 0; i < hit_count_; ++i) {
    const uint64_t hash = HitAt(i).hash;
    size_t to = hash & mask;
    while (slots_[to] != 0) to = (to + 1) & mask;
    slots_[to] = (hash >> 32 << 32) | (i + 1);
  }
}

// The first entry of a name wins, as the search stops at it: a folder's files in listing order,
// after every folder the walk took before it.
void ObjectIndex::RecordFiles(uint32_t folder, Listing& listing) {
  const size_t files = listing.hashes.size();
  if (files == 0) return;
  Reserve(files);
  // The hits point into the folder's texts, which the index keeps (a vector's buffer stays put
  // when the vector is moved).
  texts_.push_back({std::move(listing.names), std::move(listing.keys)});
  const char* names = texts_.back().names.data();
  const char16_t* keys = texts_.back().keys.data();
  const size_t mask = slots_.size() - 1;
  // The table is far larger than the cache: ask for the slots of names a few ahead.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < std::min(kAhead, files); ++i) __builtin_prefetch(&slots_[listing.hashes[i] & mask]);
  const uint32_t hits_before = hit_count_;
  for (size_t i = 0; i < files; ++i) {
    if (i + kAhead < files) __builtin_prefetch(&slots_[listing.hashes[i + kAhead] & mask]);
    const uint64_t hash = listing.hashes[i];
    const uint32_t key_at = i == 0 ? 0 : listing.key_ends[i - 1];
    const uint32_t name_at = i == 0 ? 0 : listing.name_ends[i - 1];
    const std::u16string_view key(keys + key_at, listing.key_ends[i] - key_at);
    const size_t at = SlotOf(key, hash);
    if (slots_[at] != 0) continue;
    if (hit_count_ % kHitsPerChunk == 0) hits_.push_back(std::make_unique_for_overwrite<Hit[]>(kHitsPerChunk));
    hits_.back()[hit_count_ % kHitsPerChunk] = {hash, key.data(), names + name_at, static_cast<uint32_t>(key.size()),
                                                listing.name_ends[i] - name_at, folder};
    ++hit_count_;
    slots_[at] = (hash >> 32 << 32) | hit_count_;
  }
  if (hit_count_ == hits_before) texts_.pop_back();  // every name was found before
}

std::string ObjectIndex::Find(const std::string& file_name, DirList& dirs) const {
  if (slots_.empty()) return {};
  const std::u16string key = platform::NameKey(file_name);
  const uint64_t hash = std::hash<std::u16string_view>()(key);
  const uint64_t slot = slots_[SlotOf(key, hash)];
  if (slot == 0) return {};
  const Hit& hit = HitAt(static_cast<uint32_t>(slot) - 1);
  // The folder of the file and every folder up to the root; the root only when it holds the file.
  dirs.Add(folders_[hit.folder].path);
  for (uint32_t f = hit.folder; f != 0; f = folders_[f].parent) {
    if (folders_[f].parent != 0) dirs.Add(folders_[folders_[f].parent].path);
  }
  return folders_[hit.folder].path + std::string(hit.name, hit.name_size);
}

std::string FindExisting(platform::FileSystem& fs, const ObjectIndex* index, const std::string& dir,
                         const std::string& file_name, DirList& dirs, const SearchLimits& limits) {
  if (index) {
    DirList found;
    const std::string path = index->Find(file_name, found);
    if (path.empty()) return path;  // in no folder: the run only ever removes files from the tree
    if (fs.FileExists(path)) {
      for (const std::string& d : found) dirs.Add(d);
      return path;
    }
    // Gone since the tree was indexed (or never a readable file): looked for as without the index.
  }
  const std::string path = FindFileRecursive(fs, dir, file_name, dirs, limits);
  return !path.empty() && fs.FileExists(path) ? path : std::string();
}

}  // namespace engine
