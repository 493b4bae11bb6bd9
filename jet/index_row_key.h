// From a row to its index entries: the key a row has in one index (the columns' keys of
// index_key.h, one after the other in the index's column order and direction), and whether the
// row has an entry at all.
//
// Keys are built only for what index_key.h can encode: text under the General sort order and the
// fixed-size types. A column of another type, text under another sort order, or a value with no
// known key throws JetError naming the column, so no caller ever stores or compares a guessed key.
#pragma once

#include <cstdint>
#include <vector>

#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

// The key a row has in the index. values: one per column of def.columns, in definition order.
// Throws JetError naming the column (and the character) when the value has no key this engine
// knows.
std::vector<uint8_t> RowIndexKey(const TableDef& def, const RealIndex& index,
                                 const std::vector<Value>& values);
// Throws JetError for a text column whose sort order has no known keys (any but General).
void RequireKeyableColumn(const ColumnDef& column);
// Whether any (every) indexed column of the row is null. A boolean is never null.
bool AnyIndexColumnNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& values);
bool AllIndexColumnsNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& values);
// Whether the row has an entry: an index that ignores nulls leaves out rows whose indexed
// columns are all null.
bool RowBelongsInIndex(const TableDef& def, const RealIndex& index, const std::vector<Value>& values);

}  // namespace jet
