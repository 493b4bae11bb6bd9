// Databases made by the project's own create, for tests that need a table to write into and do
// not compare with what Access made: they run on a plain clone without the shared fixtures.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "jet/create.h"
#include "jet/database.h"

namespace testing_support {

// A table with the catalogue's columns: VYROBCE (TEXT 50), SOUBOR (TEXT 100), NAZEV (TEXT 255),
// POPIS (MEMO), CENA (MONEY), SIRKA, HLOUBKA, VYSKA (LONG), BARVA (TEXT 50), DATUM (date),
// SKLADEM (BOOLEAN), KOEF (DOUBLE). with_indexes adds the catalogue's three indexes: VYROBCE,
// SOUBOR, and NAZEV with CENA descending.
jet::TableSpec CatalogueTableSpec(const std::string& name, bool with_indexes);

// Appends `count` rows to a table of CatalogueTableSpec's columns: producers "Acme", "acme" and
// "Beta" in turn, Czech names, memos from empty to several pages long (every seventh one).
void AppendCatalogueRows(jet::Database& db, const std::string& table, int count);

// A Jet 4 database at `path` with the catalogue's tables: Zidle (indexed, 60 rows), Stoly (no
// index, 20 rows) and GROUPS (no index, 4 rows). Returns path.
std::string WriteCatalogueDatabase(const std::string& path);

// A Jet 4 database at `path` (its folders made) with the table a run works on, "Zidle": an
// autonumber primary key ID, VYROBCE, SOUBOR and the three sizes; one row for each (producer, file),
// sizes 1, 2 and 3.
void WriteRunCatalogue(const std::string& path, const std::vector<std::pair<std::string, std::string>>& rows);

}  // namespace testing_support
