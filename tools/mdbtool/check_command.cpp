/*
 * Checks a database opened read-only and gathers the findings as text, written in one go at the
 * end, so an exception on the way leaves the output empty.
 */
#include "tools/mdbtool/check_command.h"

#include <ostream>

#include "jet/check.h"
#include "jet/database.h"

namespace mdbtool {

int CheckCommand(const std::vector<std::string>& args, std::ostream& out) {
  auto db = jet::Database::Open(args[1], /*read_only=*/true);
  size_t errors = 0;
  std::string text;
  for (const jet::TableCheck& t : jet::CheckDatabase(*db)) {
    if (t.errors.empty()) {
      text += "OK " + t.name + " rows=" + std::to_string(t.rows) + " indexes=" + std::to_string(t.indexes) + "\n";
    }
    for (const jet::CheckError& e : t.errors) text += e.Line() + "\n";
    for (const jet::CheckError& e : t.warnings) text += e.Line() + "\n";
    for (const jet::CheckError& e : t.pages) text += e.Line() + "\n";
    // Only errors decide the verdict and the exit code; a table with nothing but warnings still
    // prints its OK line and passes.
    errors += t.errors.size();
  }
  text += errors == 0 ? "CHECK PASSED\n" : "CHECK FAILED (" + std::to_string(errors) + " errors)\n";
  out << text;
  return errors == 0 ? 0 : 1;
}

}  // namespace mdbtool
