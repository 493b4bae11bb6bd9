/*
 * Formats the counts and the elapsed time into one Czech line, without a trailing newline.
 */
#include "ui/run_summary.h"

#include <cstdio>

namespace ui {

std::string SummaryLine(const engine::RunCounts& c, double seconds) {
  char time[32];
  // A negative duration counts as zero. 1.24 becomes "1.2" here and "1,2" after the loop; a comma
  // already put in by the locale stays.
  std::snprintf(time, sizeof time, "%.1f", seconds < 0 ? 0.0 : seconds);
  std::string t = time;
  for (char& ch : t) {
    if (ch == '.') ch = ',';
  }
  const auto n = [](int v) { return std::to_string(v); };
  return "Souhrn: záznamů " + n(c.rows) + " (importováno " + n(c.imported) + ", bez souboru objektu " +
         n(c.without_object) + ", s chybou " + n(c.failed) + "); náhledů zapsáno " + n(c.previews) +
         ", obrázků adresářů zkopírováno " + n(c.pictures) + "; odstraněno záznamů " + n(c.rows_removed) +
         ", náhledů " + n(c.previews_removed) + ", adresářů " + n(c.folders_removed) + "; čas " + t + " s";
}

}  // namespace ui
