/*
 * Holds a database file's replacement lock for the object's lifetime and copies another file into
 * its place, passing the held handle on to the replacing call.
 */
#include "catalogue_db/database_file.h"

#include <vector>

#include "jet/file_replace.h"

namespace catalogue_db {

DatabaseFileLock::DatabaseFileLock(platform::Storage& fs, const std::string& path)
    : fs_(fs), path_(path), held_(jet::LockForReplacement(fs, path)) {}

DatabaseFileLock::~DatabaseFileLock() = default;

void DatabaseFileLock::ReplaceWith(const std::string& copy) {
  std::unique_ptr<platform::RandomAccessFile> from = fs_.OpenFile(copy, platform::OpenMode::kRead);
  jet::ReplaceDatabaseFile(fs_, path_, [&from](platform::RandomAccessFile& out) {
    std::vector<char> block(1 << 20);
    const uint64_t size = from->Size();
    // Copies block by block, so memory use stays at 1 MiB; a 2.5 MiB file takes two full blocks
    // and a half one.
    for (uint64_t at = 0; at < size; at += block.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - at));
      from->ReadAt(at, block.data(), n);
      out.WriteAt(at, block.data(), n);
    }
  }, jet::ReplaceOptions{.held = held_.get()});
}

}  // namespace catalogue_db
