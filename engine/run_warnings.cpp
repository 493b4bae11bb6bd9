/*
 * Builds the warning texts for a run as plain lists, empty when there is nothing to say: the first
 * set comes from scanning the open tables, the second from the run's counts alone.
 */
#include "engine/run_warnings.h"

#include "platform/text.h"

namespace engine {
namespace {

// Moves the table's own cursor through all rows, so the caller's position is lost.
int ProducerRows(catalogue_db::CatalogueTable& table, const std::string& producer) {
  int n = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    if (platform::EqualsIgnoreAsciiCase(table.FieldText("VYROBCE"), producer)) ++n;
  }
  // Without this the cursor would stay at Eof for whoever reads the table next.
  table.First();
  return n;
}

}  // namespace

std::vector<std::string> WarningsBeforeRun(const UpdateJob& job, catalogue_db::CatalogueTable& source,
                                           catalogue_db::CatalogueTable& target) {
  std::vector<std::string> warnings;
  if (ProducerRows(source, job.producer) == 0) {
    warnings.push_back(platform::Format("Upozornění: dodaná databáze nemá v tabulce %s žádný záznam výrobce „%s“.",
                                        job.table_name, job.producer));
  }
  // An update run skips this scan, which leaves the target's cursor untouched.
  if (!job.IsUpdateProducer()) {
    if (const int held = ProducerRows(target, job.producer); held > 0) {
      warnings.push_back(platform::Format(
          "Upozornění: katalog už má %s záznamů výrobce „%s“; operace n přidá jeho záznamy podruhé, operace u by je "
          "nahradila.",
          std::to_string(held), job.producer));
    }
  }
  return warnings;
}

std::vector<std::string> WarningsAfterRun(const UpdateJob& job, const RunCounts& counts) {
  std::vector<std::string> warnings;
  // 5 removed and 0 imported warns; 0 and 0 does not.
  if (job.IsUpdateProducer() && counts.rows_removed > 0 && counts.imported == 0) {
    warnings.push_back(platform::Format("Upozornění: odstraněno %s záznamů výrobce „%s“ a žádný nebyl importován.",
                                        std::to_string(counts.rows_removed), job.producer));
  }
  return warnings;
}

}  // namespace engine
