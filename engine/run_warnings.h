// Runs that do as asked but not, most likely, what was meant: a word on standard error and in the
// report, the exit code left as it is. A producer with no row in the delivery (a typo); "n" for a
// producer the catalogue already holds (its rows would be stored a second time); "u" that removes
// the producer's rows and imports none.
#pragma once

#include <string>
#include <vector>

#include "catalogue_db/catalogue_table.h"
#include "engine/run_counts.h"
#include "engine/update_job.h"

namespace engine {

// Before anything changes; both tables open. Leaves both at their first row.
std::vector<std::string> WarningsBeforeRun(const UpdateJob& job, catalogue_db::CatalogueTable& source,
                                           catalogue_db::CatalogueTable& target);
// Once the rows are done.
std::vector<std::string> WarningsAfterRun(const UpdateJob& job, const RunCounts& counts);

}  // namespace engine
