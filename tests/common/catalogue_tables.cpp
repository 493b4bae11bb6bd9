/*
 * Builds Jet databases for tests: a database is created, its tables are added, rows go in through
 * a TableWriter, and SaveDatabase comes last. The table spec and the row filler share one column
 * order, because values are matched to columns by position; a column moved in one must move in the
 * other. Catalogue rows are computed from the row number alone, so repeated runs give equal data.
 */
#include "tests/common/catalogue_tables.h"

#include <cstdint>
#include <filesystem>
#include <vector>

#include "jet/table_writer.h"
#include "jet/value_convert.h"

namespace testing_support {

jet::TableSpec CatalogueTableSpec(const std::string& name, bool with_indexes) {
  using jet::ColumnType;
  jet::TableSpec table_spec;
  table_spec.name = name;
  table_spec.columns = {{"VYROBCE", ColumnType::kText, 50},  {"SOUBOR", ColumnType::kText, 100},
                  {"NAZEV", ColumnType::kText, 255},   {"POPIS", ColumnType::kMemo},
                  {"CENA", ColumnType::kMoney},        {"SIRKA", ColumnType::kLong},
                  {"HLOUBKA", ColumnType::kLong},      {"VYSKA", ColumnType::kLong},
                  {"BARVA", ColumnType::kText, 50},    {"DATUM", ColumnType::kDateTime},
                  {"SKLADEM", ColumnType::kBoolean},   {"KOEF", ColumnType::kDouble}};
  if (with_indexes) {
    // The flag is true for ascending: among equal NAZEV values, the higher CENA comes first.
    table_spec.indexes = {{"VYROBCE", {{"VYROBCE", true}}},
                    {"SOUBOR", {{"SOUBOR", true}}},
                    {"NAZEV", {{"NAZEV", true}, {"CENA", false}}}};
  }
  return table_spec;
}

// The table must already exist with the spec's columns. Numbering restarts at each call, so a
// second call on the same table repeats the SOUBOR values.
void AppendCatalogueRows(jet::Database& db, const std::string& table, int count) {
  auto t = db.OpenTable(table);
  jet::TableWriter writer(db, *t);
  const char* producers[] = {"Acme", "acme", "Beta"};
  const char* kinds[] = {"židle", "křeslo", "stolička", "lavice"};
  for (int i = 0; i < count; ++i) {
    const std::string file = "Model " + std::to_string(i + 1);
    std::string memo;
    // Row indexes 6, 13, 20 and so on get 400 sentences; the others get i % 4, so index 4 has an
    // empty memo and index 3 has three sentences.
    const int repeats = i % 7 == 6 ? 400 : i % 4;
    for (int r = 0; r < repeats; ++r) memo += "Popis výrobku „" + file + "“. ";
    // Money counts ten-thousandths: i = 1 gives 10000 * 1037 + 1234 = 10371234, or 1037.1234.
    // Sixty-fourths are exact in binary, so KOEF carries no rounding error.
    const std::vector<jet::Value> given = {
        std::string(producers[i % 3]),
        file,
        file + " – " + kinds[i % 4],
        memo,
        jet::Money{int64_t{10000} * (1000 + 37 * i) + 1234 * (i % 2)},
        int32_t{900 + 13 * i},
        int32_t{600 + 7 * i},
        int32_t{1000 + 11 * i},
        std::string(i % 5 == 0 ? "" : "bílá"),
        jet::DateTime{36000.5 + 97 * i},
        i % 2 == 1,
        2.25 + i / 64.0,
    };
    std::vector<jet::Value> row;
    // c indexes both lists, so the table needs at least as many columns as there are values here.
    for (size_t c = 0; c < given.size(); ++c) row.push_back(jet::ConvertForColumn(t->columns()[c], given[c]));
    writer.Append(row);
  }
}

std::string WriteCatalogueDatabase(const std::string& path) {
  auto db = jet::CreateDatabase(path);
  const struct {
    const char* name;
    bool indexed;
    int rows;
  } tables[] = {{"Zidle", true, 60}, {"Stoly", false, 20}, {"GROUPS", false, 4}};
  for (const auto& t : tables) {
    jet::CreateTable(*db, CatalogueTableSpec(t.name, t.indexed));
    AppendCatalogueRows(*db, t.name, t.rows);
  }
  jet::SaveDatabase(*db, path);
  return path;
}

void WriteRunCatalogue(const std::string& path, const std::vector<std::pair<std::string, std::string>>& rows) {
  using jet::ColumnType;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto db = jet::CreateDatabase(path);
  jet::CreateTable(*db, {"Zidle",
                         {{"ID", ColumnType::kLong, 0, 18, 0, true},
                          {"VYROBCE", ColumnType::kText, 50},
                          {"SOUBOR", ColumnType::kText, 100},
                          {"SIRKA", ColumnType::kLong},
                          {"HLOUBKA", ColumnType::kLong},
                          {"VYSKA", ColumnType::kLong}},
                         {{"PrimaryKey", {{"ID"}}, true}}});
  auto table = db->OpenTable("Zidle");
  jet::TableWriter writer(*db, *table);
  for (const auto& [producer, file] : rows) {
    // The empty value holds the place of ID, which the table numbers itself. Nothing is converted
    // here, so the types must already suit the columns.
    writer.Append({jet::Value(), producer, file, int32_t{1}, int32_t{2}, int32_t{3}});
  }
  jet::SaveDatabase(*db, path);
}

}  // namespace testing_support
