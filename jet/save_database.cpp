// SaveDatabase (create.h): a database's pages written out as a new file.
#include "jet/create.h"

#include <algorithm>
#include <vector>

#include "jet/file_replace.h"

namespace jet {

void SaveDatabase(Database& db, const std::string& path, platform::Storage& fs) {
  // A crash leaves the old file or the whole new one, never a part (file_replace.h).
  Pager& pager = db.pager();
  ReplaceDatabaseFile(fs, path, [&pager](platform::RandomAccessFile& out) {
    std::vector<uint8_t> block;
    constexpr uint32_t kPagesPerWrite = 64;
    for (uint32_t p = 0; p < pager.page_count(); p += kPagesPerWrite) {
      block.clear();
      const uint32_t end = std::min(pager.page_count(), p + kPagesPerWrite);
      for (uint32_t q = p; q < end; ++q) {
        const PageRef ref = pager.Read(q);
        block.insert(block.end(), ref->begin(), ref->end());
      }
      out.WriteAt(static_cast<uint64_t>(p) * pager.page_size(), block.data(), block.size());
    }
  });
}

}  // namespace jet
