#include "engine/bitmap_tree.h"

#include <cerrno>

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

// The real place of folder, ending with '/'. Walked a component at a time, as the system walks
// it when the missing folders are created: a ".." after a link leaves the link's target.
std::string RealFolderOf(platform::FileSystem& fs, const std::string& folder) {
  try {
    return WithSlash(fs.RealPath(folder));
  } catch (const platform::FsError& e) {
    if (!IsMissing(e)) throw;
  }
  std::string cur = !folder.empty() && folder[0] == '/' ? std::string("/") : WithSlash(fs.RealPath("."));
  size_t i = 0;
  while (i < folder.size()) {
    size_t end = folder.find('/', i);
    if (end == std::string::npos) end = folder.size();
    const std::string part = folder.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // cur holds no link, so its parent is its text's parent.
      if (cur != "/") cur = ParentFolder(cur.substr(0, cur.size() - 1));
      continue;
    }
    const std::string next = cur + part;
    bool exists = true;
    try {
      fs.Resolve(next);
    } catch (const platform::FsError& e) {
      if (!IsMissing(e)) throw;
      exists = false;
    }
    // An entry that exists but leads nowhere (a dangling link) throws here: refused.
    cur = exists ? WithSlash(fs.RealPath(next)) : next + "/";
  }
  return cur;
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
    throw platform::FsError(e.error_code(), path, e.what());
  }
  if (real.compare(0, tree.size(), tree) == 0) return;
  throw platform::FsError(EACCES, path,
                          platform::Format("místo leží mimo složku %s (vede do %s)", BitmapFolder(job), real));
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
