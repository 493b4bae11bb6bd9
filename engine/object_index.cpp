#include "engine/object_index.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "engine/path_helpers.h"
#include "platform/text.h"

namespace engine {

ObjectIndex::ObjectIndex(platform::FileSystem& fs, const std::string& root, unsigned threads) : root_(root) {
  if (threads > 1 && fs.ConcurrentLists()) {
    ListAhead(fs, threads);
    // Room for every file listed, made once rather than grown step by step.
    size_t files = 0;
    for (const auto& [dir, listing] : listed_) {
      for (const platform::DirEntry& e : listing.entries) files += e.is_dir ? 0 : 1;
    }
    first_.reserve(files);
  }
  folders_.push_back({root, 0});
  std::vector<std::string> open_folders;
  try {
    open_folders.push_back(fs.RealPath(root));
  } catch (const platform::FsError&) {
    open_folders.push_back(root);
  }
  Walk(fs, 0, open_folders);
}

// Lists every folder below the root that is not reached through a link, several at a time. Those
// behind links are listed by the walk, which decides which links it follows.
void ObjectIndex::ListAhead(platform::FileSystem& fs, unsigned threads) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue{root_};
  size_t busy = 0;
  std::exception_ptr failure;
  auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !queue.empty() || busy == 0 || failure; });
      if (queue.empty() || failure) return;
      const std::string dir = std::move(queue.front());
      queue.pop_front();
      ++busy;
      lock.unlock();
      Listing listing;
      std::exception_ptr error;
      try {
        listing.entries = fs.List(dir, {});
      } catch (const platform::FsError&) {
        listing.failed = true;
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      for (const platform::DirEntry& e : listing.entries) {
        if (e.is_dir && !e.is_link && e.name != "." && e.name != "..") queue.push_back(dir + e.name + "/");
      }
      listed_.emplace(dir, std::move(listing));
      if (error && !failure) failure = error;
      --busy;
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

ObjectIndex::Listing ObjectIndex::TakeListing(platform::FileSystem& fs, const std::string& dir) {
  if (const auto it = listed_.find(dir); it != listed_.end()) {
    Listing listing = std::move(it->second);
    listed_.erase(it);
    return listing;
  }
  Listing listing;
  try {
    listing.entries = fs.List(dir, {});
  } catch (const platform::FsError&) {
    listing.failed = true;
  }
  return listing;
}

// The same descent as FindFileRecursive's, carried through to the end: a folder's files are
// recorded before any of its subfolders is entered, so the first record of a name is the hit the
// search would stop at.
void ObjectIndex::Walk(platform::FileSystem& fs, uint32_t folder, std::vector<std::string>& open_folders) {
  const std::string dir = folders_[folder].path;
  Listing listing = TakeListing(fs, dir);
  if (listing.failed) return;  // holds nothing, as for the search
  const std::vector<platform::DirEntry>& entries = listing.entries;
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
      real = StripTrailingSeparator(open_folders.back()) + "/" + e.name;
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
