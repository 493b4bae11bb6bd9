// Long values (MEMO, OLE). A row holds a 12-byte field: a 32-bit length whose top two bits say
// where the value is, and a row pointer.
//   0x80: inline, the value follows the field;
//   0x40: the whole value is one row on a long-value page;
//   0x00: a chain of rows, each a 4-byte pointer to the next row then a part of the value.
// A chain that loops, ends early or runs past the stored length is an error.
#pragma once

#include <cstdint>
#include <vector>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/pager.h"

namespace jet {

inline constexpr uint32_t kLongValueInline = 0x80000000;
inline constexpr uint32_t kLongValueSinglePage = 0x40000000;
inline constexpr uint32_t kLongValueLengthMask = 0x3FFFFFFF;
inline constexpr uint32_t kLongValueFieldSize = 12;

// The whole value the field refers to. An empty field (no bytes) is an empty value.
std::vector<uint8_t> ReadLongValue(Pager& pager, const Format& format, const Bytes& field);

}  // namespace jet
