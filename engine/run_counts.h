// What one run did, counted as it goes, for the summary a script reads at the end. Cleared at
// the start of every run.
#pragma once

namespace engine {

struct RunCounts {
  int rows = 0;              // the producer's rows the import went through
  int imported = 0;          // rows posted to the target table
  int without_object = 0;    // rows whose object file was not found (skipped, not an error)
  int failed = 0;            // rows that failed with an error line
  int previews = 0;          // previews written
  int pictures = 0;          // folder pictures copied
  int rows_removed = 0;      // the producer's old rows deleted (update mode)
  int previews_removed = 0;  // their previews deleted
  int folders_removed = 0;   // bitmap folders removed because they became empty
};

}  // namespace engine
