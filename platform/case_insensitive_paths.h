// Paths on a disk that tells letter case apart, found as Windows finds them, ignoring it: an
// existing path is resolved component by component (the exact spelling tried first, so a
// correctly spelled path costs one stat), a new entry gets the name as written unless one in other
// letter case is there already. The folders' listings come from the kept listings when a run keeps
// them (listing_cache.h).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/listing_cache.h"
#include "platform/posix_io.h"

namespace platform::posix {

// The entry of dir whose name equals name ignoring letter case; the first in listing order
// when a case-sensitive disk holds several. Sets err (0 when dir is readable but holds none).
std::optional<std::string> FindIgnoringCase(ListingCache& listings, const std::string& dir, const std::string& name, int& err);

// Where a walk over sp's components, one stat at a time from the root, may start instead: the
// longest start of the path (as the walk spells it) that accepts(start) says the walk would pass
// as it is, looked for from the end. Sets cur to that start and returns the number of components
// it holds; 0 and the root when none is, or when the path holds "." or "..", which the walk takes
// as they come. For a path whose folders mostly exist that is one or two stats instead of one a
// component.
template <typename Accepts>
size_t LongestStart(const SplitPath& sp, std::string& cur, Accepts accepts) {
  cur = sp.root;
  if (std::any_of(sp.parts.begin(), sp.parts.end(), [](const std::string& p) { return p == "." || p == ".."; })) return 0;
  std::vector<std::string> starts{sp.root};
  for (const std::string& part : sp.parts) starts.push_back(Join(starts.back(), part));
  for (size_t k = sp.parts.size(); k > 0; --k) {
    if (accepts(starts[k])) {
      cur = starts[k];
      return k;
    }
  }
  return 0;
}

// The path with every component spelled as on disk; 0 on success, else the errno.
// as_written, when given, gets the lstat of the path when it exists as written, else a st_mode of 0.
int ResolveExisting(ListingCache& listings, const std::string& path, std::string& out, struct stat* as_written = nullptr);

std::string ResolveOrThrow(ListingCache& listings, const std::string& path, struct stat* as_written = nullptr);

// Where a new or replaced file at path goes: its folder resolved, and the name of an entry
// already there in other letter case reused, else the name as written. exists, when given, tells
// whether an entry was found there; as_found, when given, gets the entry's lstat when one was
// made of it, else a st_mode of 0.
std::string ResolveForCreate(ListingCache& listings, const std::string& path, bool* exists = nullptr, struct stat* as_found = nullptr);

// Whether path exists as a folder or as something else, links followed; nullopt when it does
// not. The lstat that found the path tells unless it is a link.
std::optional<bool> IsFolder(ListingCache& listings, const std::string& path);

}  // namespace platform::posix
