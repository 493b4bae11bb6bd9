// The database header (page 0): the file's version and the settings stored in its masked
// region. Part of page 0 is stored XOR-ed with a fixed key stream; ApplyHeaderMask undoes it
// (and, being an XOR, applies it again for a writer).
#pragma once

#include <cstdint>
#include <span>

#include "jet/format.h"

namespace jet {

struct DatabaseHeader {
  JetVersion version = JetVersion::kJet4;
  uint16_t code_page = 0;     // Windows code page of 8-bit text (Jet 3), e.g. 1252
  uint16_t sort_order = 0;    // locale id of the default sort order; 0x409 is General
  uint16_t sort_version = 0;  // Jet 4 only
};

// Decides the version from the first bytes of a file. Throws "not a Jet database" for a file
// that is not one, and names Access 2007+ (.accdb) files, which this engine does not read.
// bytes: at least the first 0x20 bytes of the file (fewer: not a Jet database).
JetVersion DetectVersion(std::span<const uint8_t> bytes);

// XORs the masked region of page 0 in place.
void ApplyHeaderMask(JetVersion version, std::span<uint8_t> page0);

// Decodes a whole page 0 (page_size bytes, still masked as stored).
DatabaseHeader ParseHeader(std::span<const uint8_t> page0);

}  // namespace jet
