#include "engine/bitmap_tree.h"

#include <cerrno>
#include <unordered_set>

#include "engine/update_engine.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace engine {

namespace {

bool IsMissing(const platform::FsError& e) { return e.error_code() == ENOENT || e.error_code() == ENOTDIR; }

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// What a walk of a phase's check keeps (BitmapTreeCheck): the real place of every folder passed
// (its text up to that component, ending with '/'), the places that did not exist when walked,
// and for each place (by NameKey) the names (by NameKey) the phase has placed in it since.
// Only places in the bitmap tree (their text starting with tree, its real place; none while the
// tree itself is walked) are kept as missing: the phase's own writes are all there is in them.
struct WalkMemo {
  std::unordered_map<std::string, std::string>& known;
  std::unordered_set<std::u16string>& missing;
  std::unordered_map<std::u16string, std::unordered_set<std::u16string>>& placed;
  const std::string* tree;
};

// The rest of folder's walk from position i on, cur (ending with '/') being the real place of
// what comes before: a component at a time, as the system walks it when the missing folders are
// created, a ".." after a link leaving the link's target. memo, when given, receives what the
// walk learns, and spares the look at a name in a folder that was missing when walked and has
// had nothing of that name placed in it since: the phase writes only where it placed, so the
// name is missing still.
std::string WalkFrom(platform::FileSystem& fs, const std::string& folder, std::string cur, size_t i,
                     WalkMemo* memo) {
  while (i < folder.size()) {
    size_t end = folder.find('/', i);
    if (end == std::string::npos) end = folder.size();
    const std::string part = folder.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // cur holds no link, so its parent is its text's parent.
      if (cur != "/") cur = ParentFolder(cur.substr(0, cur.size() - 1));
    } else {
      const std::string next = cur + part;
      bool exists = true;
      std::unordered_set<std::u16string>* names_here = nullptr;
      bool known_missing = false;
      if (memo) {
        const std::u16string here = platform::NameKey(cur);
        names_here = &memo->placed[here];
        const std::u16string name = platform::NameKey(part);
        known_missing = memo->missing.count(here) > 0 && names_here->count(name) == 0;
        names_here->insert(name);
      }
      if (known_missing) {
        exists = false;
      } else {
        try {
          fs.Resolve(next);
        } catch (const platform::FsError& e) {
          if (!IsMissing(e)) throw;
          exists = false;
        }
      }
      // An entry that exists but leads nowhere (a dangling link) throws here: refused.
      cur = exists ? WithSlash(fs.RealPath(next)) : next + "/";
      if (memo && !exists && memo->tree && cur.compare(0, memo->tree->size(), *memo->tree) == 0) {
        memo->missing.insert(platform::NameKey(cur));
      }
    }
    if (memo && end < folder.size()) memo->known.emplace(folder.substr(0, end + 1), cur);
  }
  return cur;
}

// The real place of folder, ending with '/': its links followed where it exists, else walked
// (with memo, when given). missing, when given, is set when the walk was taken: it got through
// where the real path was not found, so it met a missing folder, and without a ".." after it
// all that follows is missing too.
std::string RealFolderOf(platform::FileSystem& fs, const std::string& folder, WalkMemo* memo = nullptr,
                         bool* missing = nullptr) {
  try {
    return WithSlash(fs.RealPath(folder));
  } catch (const platform::FsError& e) {
    if (!IsMissing(e)) throw;
  }
  const bool absolute = !folder.empty() && folder[0] == '/';
  std::string real = WalkFrom(fs, folder, absolute ? std::string("/") : WithSlash(fs.RealPath(".")), 0, memo);
  if (missing) *missing = true;
  return real;
}

platform::FsError ForPath(const platform::FsError& e, const std::string& path) {
  return platform::FsError(e.error_code(), path, e.what());
}

[[noreturn]] void RefuseOutside(const UpdateJob& job, const std::string& path, const std::string& real) {
  throw platform::FsError(EACCES, path,
                          platform::Format("místo leží mimo složku %s (vede do %s)", BitmapFolder(job), real));
}

}  // namespace

std::string BitmapFolder(const UpdateJob& job) { return job.app_dir + kBitmapFolder; }

std::string BitmapRoot(const UpdateJob& job) {
  if (platform::EqualsIgnoreAsciiCase(job.table_name, "GROUPS")) return BitmapFolder(job) + "VELORIN/";
  return BitmapFolder(job) + job.producer + "/";
}

std::string WithBmpExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < name_start) return std::string(path) + ".bmp";
  return std::string(path.substr(0, dot)) + ".bmp";
}

std::string ParentFolder(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

void RequireInsideBitmapTree(platform::FileSystem& fs, const UpdateJob& job, const std::string& path) {
  std::string tree, real;
  try {
    tree = RealFolderOf(fs, BitmapFolder(job));
    real = RealFolderOf(fs, ParentFolder(path));
  } catch (const platform::FsError& e) {
    throw ForPath(e, path);
  }
  if (real.compare(0, tree.size(), tree) != 0) RefuseOutside(job, path, real);
}

BitmapTreeCheck::BitmapTreeCheck(platform::FileSystem& fs, const UpdateJob& job) : fs_(fs), job_(job) {}

const BitmapTreeCheck::Place& BitmapTreeCheck::PlaceOf(const std::string& folder) {
  if (const auto it = places_.find(folder); it != places_.end()) return it->second;
  Place place;
  try {
    // Walked on from the longest start of the text already placed: the walk goes a component at
    // a time, so it reaches the same place as from the beginning.
    size_t cut = folder.size();
    std::unordered_map<std::string, std::string>::const_iterator start = known_.end();
    while (cut > 0 && (cut = folder.rfind('/', cut - 1)) != std::string::npos) {
      start = known_.find(folder.substr(0, cut + 1));
      if (start != known_.end()) break;
    }
    const std::string tree_folder = BitmapFolder(job_);
    const auto tree = places_.find(tree_folder);
    WalkMemo memo{known_, missing_, placed_, tree != places_.end() && !tree->second.failure ? &tree->second.real : nullptr};
    if (start != known_.end()) {
      place.real = WalkFrom(fs_, folder, start->second, cut + 1, &memo);
    } else {
      bool missing = false;
      place.real = RealFolderOf(fs_, folder, &memo, &missing);
      // The tree's own folder, before the phase makes it; unless a ".." may have climbed from a
      // missing folder back to one that is there.
      if (missing && folder == tree_folder && ("/" + folder + "/").find("/../") == std::string::npos) {
        missing_.insert(platform::NameKey(place.real));
      }
    }
    known_.emplace(folder, place.real);
    place.key = platform::NameKey(place.real);
  } catch (const platform::FsError& e) {
    place.failure = e;
  }
  return places_.emplace(folder, std::move(place)).first->second;
}

const std::string& BitmapTreeCheck::Require(const std::string& path) {
  const Place& tree = PlaceOf(BitmapFolder(job_));
  if (tree.failure) throw ForPath(*tree.failure, path);
  const std::string folder = ParentFolder(path);
  const Place& place = PlaceOf(folder);
  if (place.failure) throw ForPath(*place.failure, path);
  // The file's name is placed there too: a later walk that passes a folder of that name looks.
  placed_[place.key].insert(platform::NameKey(std::string_view(path).substr(folder.size())));
  if (place.real.compare(0, tree.real.size(), tree.real) != 0) RefuseOutside(job_, path, place.real);
  return place.real;
}

const std::string* BitmapTreeCheck::TreePlace() {
  const Place& tree = PlaceOf(BitmapFolder(job_));
  return tree.failure ? nullptr : &tree.real;
}

std::optional<std::string> UnsafeFileNameReason(std::string_view name, std::string_view noun) {
  if (name == "." || name == "..") return std::string(noun) + " nesmí být „.“ ani „..“";
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '\0') {
      return std::string(noun) + " nesmí obsahovat znaky / \\ : * ? ani znak NUL";
    }
  }
  return std::nullopt;
}

}  // namespace engine
