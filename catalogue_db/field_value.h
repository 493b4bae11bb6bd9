// How a field turns values into text and into its own type when a value is written to it.
//
// A value of the field's own type is stored as it is. Other values convert the way the database
// provider converts them: numbers to numbers by the engine's conversion (jet/value_convert.h:
// its ranges, and rounding to the nearest, ties to even, where the field holds fewer digits),
// numbers and text to each other, booleans to -1/0 and back, anything to TEXT and MEMO through
// its text form. A value that does not fit the field's range, or text
// that is no number for a numeric field, raises DbError naming the field and the value.
#pragma once

#include <cstdint>
#include <string>

#include "jet/table_def.h"
#include "jet/value.h"

namespace catalogue_db {

// The text form: "" for null, text as it is, numbers in their shortest exact form, booleans
// "True"/"False", money and decimals with their scale, dates "yyyy-MM-ddTHH:mm:ss".
std::string ValueText(const jet::Value& value);

// value converted to column's type (null stays null).
jet::Value ConvertForColumn(const jet::ColumnDef& column, const jet::Value& value);
jet::Value IntegerForColumn(const jet::ColumnDef& column, int64_t value);

}  // namespace catalogue_db
