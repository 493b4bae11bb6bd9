/*
 * Reads whole files into strings and makes writable copies, reporting failure by exception.
 */
#include "tests/common/files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

std::string ReadFileBytes(const std::filesystem::path& path) {
  // Binary mode keeps line endings and other bytes unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string WritableCopy(const std::filesystem::path& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  // A copy can inherit a read-only mode from its source, so the permissions are replaced outright.
  std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  return to;
}

}  // namespace testing_support
