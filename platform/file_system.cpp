/*
 * Builds errors from errno values and hands out one PosixFileSystem for the process, made at the
 * first call.
 */
#include "platform/file_system.h"

#include <system_error>

#include "platform/posix_file_system.h"

namespace platform {

FsError FsError::FromErrno(int err, const std::string& path) {
  return FsError(err, path, std::system_category().message(err) + ": " + path);
}

FileSystem& DefaultFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace platform
