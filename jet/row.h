// One stored row split into its columns.
//
// Layout: the column count the row was written with; the fixed columns at their offsets; the
// variable columns; then, from the row's end backwards, the null mask (bit n set: column n not
// null; a boolean's value is its bit), the count of variable columns, their offset table and
// the end-of-data offset. Jet 3 offsets are one byte, extended by a table of the variable-column
// numbers at which each further 256 bytes begin. A column added after the row was written is
// null in it; every offset is checked against the row's extent.
#pragma once

#include <vector>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/table_def.h"

namespace jet {

struct RawField {
  bool null = true;
  bool bit = false;  // a boolean's value
  Bytes bytes;       // the stored bytes (empty for booleans and nulls)
};

// Splits row into one field per column of def (in def.columns order) into out.
// Throws "page N: row R ..." for a row whose structure does not fit its extent.
void CrackRow(const Bytes& row, uint8_t row_number, const TableDef& def, const Format& format,
              std::vector<RawField>& out);

}  // namespace jet
