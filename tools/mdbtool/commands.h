// mdbtool's commands, callable in-process (main.cpp only forwards to Run). The commands, the value
// encoding, the schema and definition formats and check's output are documented in docs/mdbtool.md
// and the manual page docs/man/mdbtool.1.in; a change to one of them changes those too.
//
// Exit codes: 0 success; 1 the command found faults or refused rows; 2 bad usage, a missing
// file or table, a file that is not a readable database, or any other failure.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "jet/database.h"
#include "tools/mdbtool/json.h"

namespace mdbtool {

// args: the command and its arguments (without the program name).
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One value in the export encoding, appended as JSON text.
void AppendValueJson(std::string& out, const jet::ColumnDef& column, const jet::Value& value);
// One export line: column name to value, in definition order (no newline).
std::string RowJson(const jet::Table& table, const std::vector<jet::Value>& values);
// The schema document of a table.
Json SchemaJson(const jet::Table& table);

}  // namespace mdbtool
