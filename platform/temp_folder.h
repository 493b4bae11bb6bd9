// The system's temporary folder, and new folders of the program's own below it.
#pragma once

#include <string>

namespace platform {

// $TMPDIR when set and not empty, else /tmp; no trailing '/'.
std::string SystemTemporaryFolder();

// A new empty folder below SystemTemporaryFolder(), named prefix and six random characters,
// readable by its owner only; its path without a trailing '/'. Throws FsError.
std::string NewTemporaryFolder(const std::string& prefix);

}  // namespace platform
