// Usage maps: which pages belong to a table (or an index, or hold free space). A map is a row
// of its own; its first byte says how the pages are listed:
//   0: a 32-bit first page, then a bitmap (bit n of byte i marks page first + 8i + n);
//   1: 32-bit numbers of usage-map pages, the k-th covering the k-th run of
//      (page_size - 4) * 8 pages, each a bitmap after a 4-byte header (0 = no page).
#pragma once

#include <cstdint>
#include <vector>

#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/pager.h"

namespace jet {

// The pages the map at `where` marks, ascending. Throws for a map that cannot be read or that
// marks a page beyond the end of the file.
std::vector<uint32_t> ReadUsageMap(Pager& pager, const Format& format, RowId where);

// Decodes a map from its row bytes (exposed for tests and for writers that update maps).
std::vector<uint32_t> DecodeUsageMap(Pager& pager, const Format& format, const Bytes& map);

}  // namespace jet
