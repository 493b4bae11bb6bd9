// Writing and freeing long values (MEMO, OLE): the 12-byte field a row holds and the rows on
// long-value pages it points at (see long_value.h for the three forms).
//
// A value of at most kMaxInlineLongValue bytes stays in the row; one that fits a page's row is
// one row on a long-value page; a longer one is a chain of rows, each a pointer to the next and
// a part of the value. A Jet 4 table definition keeps, for each long-value column, a usage map
// of the pages holding its values and a map of those with room (ReadLongValueMaps, table_def.h); a table
// without them shares its long-value pages among its columns, listed in no map.
#pragma once

#include <cstdint>
#include <vector>

#include "jet/bytes.h"
#include "jet/page_alloc.h"
#include "jet/table_def.h"

namespace jet {

inline constexpr uint32_t kMaxInlineLongValue = 64;

// What writing one column's long values needs, for one operation.
struct LongValueSpace {
  PageSet& pages;
  PageAllocator& alloc;
  const Format& format;
  // The column's long-value pages (a page freed rows are on that is not the pool's is left to
  // the pool it belongs to).
  PagePool& pool;
};

// The field of a value kept in the row.
std::vector<uint8_t> InlineLongValueField(ByteSpan data);

// Stores data on long-value pages and returns the row's field.
std::vector<uint8_t> WriteLongValue(LongValueSpace& space, ByteSpan data);

// Deletes the rows an out-of-line field points at (an inline or empty field owns none).
// Throws for a chain that loops or leaves the file.
void FreeLongValue(LongValueSpace& space, ByteSpan field);

}  // namespace jet
