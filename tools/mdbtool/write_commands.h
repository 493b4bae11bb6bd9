// mdbtool's writing commands: create, insert, delete. Their formats: docs/mdbtool.md, mdbtool(1).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "jet/table_def.h"
#include "jet/value.h"
#include "tools/mdbtool/json.h"

namespace mdbtool {

// Runs args when args[0] names a writing command and sets rc; false otherwise.
bool RunWriteCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     int& rc);
void PrintWriteUsage(std::ostream& err);

// A value in the export encoding, as column stores it (converted to the column's type).
// Throws std::runtime_error naming the column for a value of the wrong form.
jet::Value ValueFromJson(const jet::ColumnDef& column, const Json& json);

}  // namespace mdbtool
