/*
 * Cuts paths at their last '/': FolderPrefix and NameOf give two halves that join back into the
 * path, while FolderOf drops trailing '/'s first.
 */
#include "platform/host_path.h"

namespace platform {

// "/a/b/" gives "/a"; the loop spares a lone "/", so the root gives "/".
std::string FolderOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string FolderPrefix(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string NameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace platform
