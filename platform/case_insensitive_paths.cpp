/*
 * Finds the on-disk spelling of a path whose letter case may differ. Each lookup tries the name as
 * written with lstat and searches the folder only when that gives ENOENT, so an exact spelling
 * wins over other cases. FindIgnoringCase does that search, from a kept listing or by reading the
 * folder; the resolvers build on it and share the caller's ListingCache.
 */
#include "platform/case_insensitive_paths.h"

#include <cerrno>

#include "platform/listing_cache.h"
#include "platform/text.h"

namespace platform::posix {

std::optional<std::string> FindIgnoringCase(ListingCache& listings, const std::string& dir, const std::string& name, int& err) {
  err = 0;
  const std::u16string key = NameKey(name);
  ListingCache::Id id;
  uint64_t changes = 0;
  const bool keep = listings.Keeps(dir, id, changes);
  if (keep) {
    // The outer optional says whether the listing can answer, the inner one whether the name is
    // there; a known absence returns nullopt with err still 0.
    if (auto kept = listings.Find(id, key)) return *kept;
  }
  DirHandle d(dir);
  if (!d.get()) {
    err = errno;
    return std::nullopt;
  }
  std::optional<std::string> best;
  ListingCache::Names names;
  errno = 0;
  while (dirent* e = readdir(d.get())) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::u16string k = NameKey(n);
    if (k == key && (!best || NameLess(n, *best))) best = n;
    if (keep) {
      auto [it, fresh] = names.try_emplace(k, n);
      if (!fresh && n < it->second) it->second = n;
    }
    // readdir returns null both at the end and on failure, so errno must be 0 before each call to
    // tell them apart.
    errno = 0;
  }
  if (errno != 0) err = errno;
  // A listing cut short by an error is not kept, since names it lacks would later pass for absent.
  if (keep && err == 0) listings.Store(id, std::move(names), changes);
  return best;
}

int ResolveExisting(ListingCache& listings, const std::string& path, std::string& out, struct stat* as_written) {
  if (as_written) as_written->st_mode = 0;
  if (path.empty()) return ENOENT;
  if (path.find('\0') != std::string::npos) return EINVAL;  // would name another path in C
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    out = path;
    if (as_written) *as_written = st;
    return 0;
  }
  if (errno != ENOENT) return errno;
  SplitPath sp = Split(path);
  std::string cur;
  // Every start of an entry that exists exists too: the walk keeps it as written.
  const size_t first = LongestStart(sp, cur, [&](const std::string& start) { return lstat(start.c_str(), &st) == 0; });
  // With /data/docs on disk and /data/Docs/a.txt asked for, first is 1 and cur is /data; Docs then
  // fails its lstat and is replaced by docs.
  for (size_t i = first; i < sp.parts.size(); ++i) {
    const std::string& part = sp.parts[i];
    std::string candidate = Join(cur, part);
    if (part == "." || part == ".." || lstat(candidate.c_str(), &st) == 0) {
      cur = candidate;
      continue;
    }
    if (errno != ENOENT) return errno;
    int err = 0;
    std::optional<std::string> found = FindIgnoringCase(listings, cur, part, err);
    // An err of 0 means the folder was read and holds no match.
    if (!found) return err ? err : ENOENT;
    cur = Join(cur, *found);
  }
  if (sp.trailing_slash) cur += '/';
  out = cur;
  return 0;
}

std::string ResolveOrThrow(ListingCache& listings, const std::string& path, struct stat* as_written) {
  std::string out;
  if (int err = ResolveExisting(listings, path, out, as_written)) Fail(err, path);
  return out;
}

std::string ResolveForCreate(ListingCache& listings, const std::string& path, bool* exists, struct stat* as_found) {
  // Set up front, so only the two returns that find no entry change it.
  if (exists) *exists = true;
  if (as_found) as_found->st_mode = 0;
  if (path.find('\0') != std::string::npos) Fail(EINVAL, path);
  SplitPath sp = Split(path);
  if (sp.parts.empty() || sp.trailing_slash) Fail(EISDIR, path);
  std::string name = sp.parts.back();
  std::string dir = sp.root;
  for (size_t i = 0; i + 1 < sp.parts.size(); ++i) dir = Join(dir, sp.parts[i]);
  if (!dir.empty() && dir != "/" && !listings.KnownFolder(dir)) {
    std::string resolved;
    // The error names the whole path the caller gave, not just its folder.
    if (int err = ResolveExisting(listings, dir, resolved)) Fail(err, path);
    dir = resolved;
  }
  std::string exact = Join(dir, name);
  if (name == "." || name == "..") return exact;
  // A kept listing knows whether the name is there; only another letter case of it leaves open
  // whether the name as written is there too.
  ListingCache::Id id;
  uint64_t changes = 0;
  if (listings.Keeps(dir, id, changes)) {
    if (const auto kept = listings.Find(id, NameKey(name))) {
      if (!*kept) {
        if (exists) *exists = false;
        return exact;
      }
      // No lstat is made here, so as_found keeps its st_mode of 0.
      if (**kept == name) return exact;
    }
  }
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) {
    if (as_found) *as_found = st;
    return exact;
  }
  int err = 0;
  if (std::optional<std::string> found = FindIgnoringCase(listings, dir, name, err)) return Join(dir, *found);
  if (err) Fail(err, path);
  if (exists) *exists = false;
  return exact;
}

std::optional<bool> IsFolder(ListingCache& listings, const std::string& path) {
  std::string real;
  struct stat st;
  if (ResolveExisting(listings, path, real, &st) != 0) return std::nullopt;
  // st_mode is 0 when the path was found only under another spelling; that case and links need a
  // stat of the resolved path.
  if ((st.st_mode == 0 || S_ISLNK(st.st_mode)) && !StatFollow(real, st)) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

}  // namespace platform::posix
