#include "engine/bitmap_tree.h"

#include "engine/update_engine.h"
#include "platform/text.h"

namespace engine {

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
