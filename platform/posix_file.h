// An open file on the disk: reads and writes at offsets, and the open file description locks the
// engine's transactions take (RandomAccessFile::TryLock); PosixFileSystem::LockHeld, which asks
// whether any is held, lies beside them in posix_file.cpp.
#pragma once

#include <memory>
#include <string>

#include "platform/storage.h"

namespace platform::posix {

// The open file fd (which it closes when it goes), named path.
std::unique_ptr<RandomAccessFile> OpenedFile(int fd, std::string path);

}  // namespace platform::posix
