/*
 * Answers listings by filtering one stored listing per folder. Get fetches that listing on the
 * first request and sorts it into folders and a name index; List then replies from the name index,
 * the ready folder list or a scan of the entries, whichever the options allow. RealPath remembers
 * its answers in a map of its own.
 */
#include "engine/listing_cache.h"

#include "platform/text.h"

namespace engine {

const ListingCache::Folder& ListingCache::Get(const std::string& dir) {
  auto it = folders_.find(dir);
  if (it != folders_.end()) return it->second;
  Folder folder;
  try {
    folder.entries = base_.List(dir, platform::ListOptions{});
  } catch (const platform::FsError& e) {
    // The failure is stored like a result: entries stays empty, so the loop below does nothing,
    // and List rebuilds the exception from these fields on every request.
    folder.failed = true;
    folder.error = e.error_code();
    folder.message = e.what();
  }
  for (size_t i = 0; i < folder.entries.size(); ++i) {
    if (folder.entries[i].is_dir) {
      folder.folders.push_back(folder.entries[i]);
    } else {
      // emplace keeps the first position of a key: with "a.bmp" at 0 and "A.BMP" at 3 the index
      // holds 0, and List scans on from there to reach 3.
      folder.files.emplace(platform::NameKey(folder.entries[i].name), i);
    }
  }
  // Nothing is erased from the map, and growth does not move its elements, so the returned
  // reference outlives later calls.
  return folders_.emplace(dir, std::move(folder)).first->second;
}

std::vector<platform::DirEntry> ListingCache::List(const std::string& dir, const platform::ListOptions& opts) {
  if (opts.include_hidden) return base_.List(dir, opts);
  const Folder& folder = Get(dir);
  if (folder.failed) throw platform::FsError(folder.error, dir, folder.message);
  std::vector<platform::DirEntry> out;
  if (opts.literal && !opts.include_dirs) {
    if (!opts.include_files) return out;
    // A literal name: every file of that name, letter case ignored, in listing order.
    if (opts.pattern != last_name_ || last_key_.empty()) {
      last_name_ = opts.pattern;
      last_key_ = platform::NameKey(opts.pattern);
    }
    const std::u16string& key = last_key_;
    auto hit = folder.files.find(key);
    if (hit == folder.files.end()) return out;
    for (size_t i = hit->second; i < folder.entries.size(); ++i) {
      const platform::DirEntry& e = folder.entries[i];
      if (!e.is_dir && platform::NameKey(e.name) == key) out.push_back(e);
    }
    return out;
  }
  // Both patterns take every name, so "*.*" also returns one without a dot.
  const bool all = !opts.literal && (opts.pattern == "*" || opts.pattern == "*.*");
  if (all && opts.include_dirs && !opts.include_files) return folder.folders;
  for (const platform::DirEntry& e : folder.entries) {
    if (e.is_dir ? !opts.include_dirs : !opts.include_files) continue;
    if (!all && !(opts.literal ? platform::NameEquals(opts.pattern, e.name) : platform::WildcardMatch(opts.pattern, e.name))) {
      continue;
    }
    out.push_back(e);
  }
  return out;
}

std::string ListingCache::RealPath(const std::string& path) {
  auto it = real_paths_.find(path);
  if (it != real_paths_.end()) return it->second;
  std::string real = base_.RealPath(path);  // a failure is not kept: it is rare and cheap to repeat
  real_paths_.emplace(path, real);
  return real;
}

}  // namespace engine
