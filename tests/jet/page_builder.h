// Hand-made pages for tests of the layers below the table: a data page holding given rows, and
// a file of pages in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/format.h"
#include "platform/memory_file.h"

namespace testing_support {

inline void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}
inline std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  Put32(s, 0, v);
  return s;
}
inline std::string Le16(uint16_t v) {
  std::string s(2, '\0');
  Put16(s, 0, v);
  return s;
}

struct TestRow {
  std::string bytes;
  uint16_t flags = 0;  // jet::kRowDeleted, jet::kRowLookup
};

// A data page owned by `owner` (a table definition page or jet::kLongValueTag) holding the rows,
// stored from the page's end as the engine writes them.
inline std::string DataPage(const jet::Format& f, uint32_t owner, const std::vector<TestRow>& rows) {
  std::string p(f.page_size, '\0');
  p[0] = static_cast<char>(jet::PageType::kData);
  p[1] = 1;
  Put32(p, f.data_owner_offset, owner);
  Put16(p, f.data_row_count_offset, static_cast<uint16_t>(rows.size()));
  size_t end = f.page_size;
  for (size_t i = 0; i < rows.size(); ++i) {
    const size_t start = end - rows[i].bytes.size();
    p.replace(start, rows[i].bytes.size(), rows[i].bytes);
    Put16(p, f.data_row_table_offset + 2 * i, static_cast<uint16_t>(start | rows[i].flags));
    end = start;
  }
  return p;
}

// A file of the given pages; page 0 is an empty header-less page unless given.
inline std::unique_ptr<platform::MemoryFile> PagesFile(const std::vector<std::string>& pages) {
  std::string bytes;
  for (const std::string& p : pages) bytes += p;
  return std::make_unique<platform::MemoryFile>(std::move(bytes));
}

}  // namespace testing_support
