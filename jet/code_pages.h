// Conversion tables of the single-byte Windows code pages (874 and 1250-1258). Bytes below 0x80
// are ASCII in all of them.
#pragma once

#include <cstdint>

namespace jet {

// The 128 code points of bytes 0x80-0xFF, or nullptr for a code page without a table.
const uint16_t* CodePageUpperHalf(uint16_t code_page);

}  // namespace jet
