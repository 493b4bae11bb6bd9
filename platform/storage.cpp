/*
 * Turns an errno value and its path into an exception to throw.
 */
#include "platform/storage.h"

#include <system_error>

namespace platform {

FsError FsError::FromErrno(int err, const std::string& path) {
  return FsError(err, path, std::system_category().message(err) + ": " + path);
}

}  // namespace platform
