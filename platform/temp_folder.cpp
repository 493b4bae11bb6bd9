/*
 * Finds the system's temporary folder and makes new, uniquely named folders below it.
 */
#include "platform/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/storage.h"

namespace platform {

std::string SystemTemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // The trimming below turns "/tmp//" into "/tmp" but leaves a lone "/".
  std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string NewTemporaryFolder(const std::string& prefix) {
  const std::string pattern = SystemTemporaryFolder() + "/" + prefix + "XXXXXX";
  // mkdtemp writes the name it chose over the X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw FsError::FromErrno(errno, pattern);
  return buf.data();
}

}  // namespace platform
