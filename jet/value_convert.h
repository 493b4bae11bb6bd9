// Conversion of a value assigned to a column into the column's own type, as a row is written.
//
// Numbers convert between every numeric type (BYTE, INT, LONG, MONEY, NUMERIC, FLOAT, DOUBLE,
// BOOLEAN, and dates from and to their day count); a value that does not fit the target raises
// "value 300 does not fit column 'X' (BYTE, 0 to 255)". Digits beyond what the target holds
// round half to even, a double by its exact binary value. Text longer than a TEXT column's
// size raises; text is never parsed as a number, nor a number formatted as text. Null is null
// in every column but BOOLEAN, which has no null and stores false.
#pragma once

#include <cstdint>

#include "jet/error.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

// The refusal of a number outside the column's range or precision, told apart from a value of
// a kind the column cannot hold (a plain JetError) for callers that word the two differently.
class ValueOutOfRange : public JetError {
 public:
  using JetError::JetError;
};

// The value v, assigned to column c, in the form the column stores. Throws ValueOutOfRange when
// a number does not fit, JetError when it is of a kind the column cannot hold; both name the
// column.
Value ConvertForColumn(const ColumnDef& c, const Value& v);

// A 64-bit integer assigned to column c.
Value ConvertInt64ForColumn(const ColumnDef& c, int64_t v);

// Characters a TEXT column holds (its stored size counts two bytes a character).
uint32_t TextColumnCapacity(const ColumnDef& c);

}  // namespace jet
