// The real file system on a POSIX host, with the Windows meanings of file_system.h layered on:
// an existing path is found ignoring letter case component by component (the exact spelling is
// tried first, so a correctly spelled path costs one stat), new entries get the name as written,
// hidden/system entries are recognised by a leading '.' or by the DOS attributes Samba and Wine
// keep in the "user.DOSATTRIB" extended attribute.
#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"

namespace platform {

class PosixFileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override;
  bool DirExists(const std::string& path) override;
  std::vector<DirEntry> List(const std::string& dir, const ListOptions& opts) override;
  std::string Resolve(const std::string& path) override;
  std::string RealPath(const std::string& path) override;
  void CopyFile(const std::string& from, const std::string& to) override;
  void DeleteFile(const std::string& path) override;
  void CreateDirs(const std::string& path) override;
  void RemoveDir(const std::string& path) override;
  std::string ReadFile(const std::string& path) override;
  void WriteFile(const std::string& path, const std::string& data) override;
  std::unique_ptr<RandomAccessFile> OpenFile(const std::string& path, OpenMode mode) override;
};

// True when the DOS attributes stored for path (user.DOSATTRIB, in Wine's "0x.." text form or
// Samba's binary form) carry the hidden or system bit. False when there are none.
bool HasHiddenOrSystemAttribute(const std::string& path);

}  // namespace platform
