// The system catalogue (MSysObjects): one row per database object, in the table whose
// definition sits on page 2. A table's definition page is the low 24 bits of its Id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/table.h"

namespace jet {

inline constexpr int16_t kObjectTypeTable = 1;
// Flags that mark system and hidden system objects.
inline constexpr uint32_t kObjectSystemFlags = 0x80000002;

struct CatalogueEntry {
  int32_t id = 0;
  int32_t parent_id = 0;
  std::string name;
  int16_t type = 0;
  uint32_t flags = 0;

  uint32_t table_page() const { return static_cast<uint32_t>(id) & 0x00FFFFFF; }
  bool is_user_table() const {
    return type == kObjectTypeTable && (flags & kObjectSystemFlags) == 0;
  }
};

// Every row of the catalogue in physical order. Throws when its columns are missing.
std::vector<CatalogueEntry> ReadCatalogue(Table& catalogue);

}  // namespace jet
