// A catalogue-like table for benchmarks: the columns of the catalogue's Zidle table (text,
// memo, money, longs, a date, a boolean, a double) and rows that vary the way real ones do.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "jet/create.h"
#include "jet/table_writer.h"

namespace bench_support {

inline jet::TableSpec CatalogueTableSpec(const std::string& name) {
  using jet::ColumnType;
  jet::TableSpec table_spec;
  table_spec.name = name;
  const struct {
    const char* name;
    ColumnType type;
    uint16_t length;
  } cols[] = {{"VYROBCE", ColumnType::kText, 50},  {"SOUBOR", ColumnType::kText, 100},
              {"NAZEV", ColumnType::kText, 255},   {"POPIS", ColumnType::kMemo, 0},
              {"CENA", ColumnType::kMoney, 0},     {"SIRKA", ColumnType::kLong, 0},
              {"HLOUBKA", ColumnType::kLong, 0},   {"VYSKA", ColumnType::kLong, 0},
              {"BARVA", ColumnType::kText, 30},    {"DATUM", ColumnType::kDateTime, 0},
              {"SKLADEM", ColumnType::kBoolean, 0}, {"KOEF", ColumnType::kDouble, 0}};
  for (const auto& c : cols) {
    jet::ColumnSpec s;
    s.name = c.name;
    s.type = c.type;
    s.length = c.length;
    table_spec.columns.push_back(s);
  }
  return table_spec;
}

// The same table with the catalogue's three indexes: VYROBCE, SOUBOR, and NAZEV with CENA
// descending.
inline jet::TableSpec IndexedCatalogueTableSpec(const std::string& name) {
  jet::TableSpec t = CatalogueTableSpec(name);
  t.indexes = {{"VYROBCE", {{"VYROBCE", true}}},
               {"SOUBOR", {{"SOUBOR", true}}},
               {"NAZEV", {{"NAZEV", true}, {"CENA", false}}}};
  return t;
}

// Row i: producers repeat; descriptions of one to four sentences, every hundredth one of about
// 2,500 characters.
inline std::vector<jet::Value> CatalogueRow(int i) {
  static const char* kProducers[] = {"Acme", "ACME", "Škoda", "Čerpadla", "Beta", "VELORIN"};
  const std::string model = "Model " + std::to_string(i);
  std::string popis;
  const int sentences = i % 100 == 99 ? 80 : 1 + i % 4;
  for (int k = 0; k < sentences; ++k) popis += "Popis výrobku „" + model + "“. ";
  return {std::string(kProducers[i % 6]), model + ".aco", model + " – židle", popis,
          jet::Money{15447LL * 10000 + i}, int32_t{900 + i % 1000}, int32_t{550 + i % 300},
          int32_t{920 + i % 700}, i % 5 == 0 ? jet::Value{} : jet::Value{std::string("dub")},
          jet::DateTime{40000.0 + i % 5000 + 0.75}, i % 2 == 0, 0.174172 * (i % 100)};
}

// A new database at path with `rows` catalogue rows in table `name` (for read benchmarks).
inline void MakeCatalogueDatabase(const std::string& path, const std::string& name, int rows) {
  auto db = jet::CreateDatabase(path);
  jet::CreateTable(*db, CatalogueTableSpec(name));
  auto table = db->OpenTable(name);
  jet::TableWriter w(*db, *table);
  for (int i = 0; i < rows; ++i) w.Append(CatalogueRow(i));
  jet::SaveDatabase(*db, path);
}

inline double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Appends `rows` catalogue rows through w, then deletes every second one; adds the times taken.
inline void AppendThenDeleteHalf(jet::TableWriter& w, int rows, double& append_s, double& delete_s) {
  std::vector<jet::RowId> ids;
  ids.reserve(static_cast<size_t>(rows));
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rows; ++i) ids.push_back(w.Append(CatalogueRow(i)));
  append_s += Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rows; i += 2) w.Delete(ids[static_cast<size_t>(i)]);
  delete_s += Seconds(t0);
}

}  // namespace bench_support
