// The one line that ends a batch job on standard error, for scripts and their logs.
#pragma once

#include <string>

#include "engine/run_counts.h"

namespace ui {

// "Souhrn: záznamů 5 (importováno 3, bez souboru objektu 1, s chybou 1); náhledů zapsáno 3,
// obrázků adresářů zkopírováno 2; odstraněno záznamů 4, náhledů 4, adresářů 1; čas 1,2 s"
// (one line; seconds with one decimal, a decimal comma).
std::string SummaryLine(const engine::RunCounts& counts, double seconds);

}  // namespace ui
