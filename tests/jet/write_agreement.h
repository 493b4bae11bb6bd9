// Whether a write agrees with check, for the write gate's tests and its fuzz target: a write
// refused leaves the file byte-identical; a write that goes ahead adds no fault check did not
// find before and leaves the rows of the other tables as they were; and no write goes ahead into
// a table while check finds a fault in it, the catalogue or a system table.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "jet/check.h"
#include "jet/table_writer.h"
#include "jet/transaction.h"
#include "platform/memory_file.h"
#include "tests/jet/plant_faults.h"

namespace testing_support {

// check's ERROR lines, sorted, and the tables they belong to.
struct Verdict {
  std::vector<std::string> errors;
  std::vector<std::string> tables;
};

inline Verdict CheckVerdict(const std::string& bytes) {
  Verdict v;
  try {
    auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(bytes), /*read_only=*/true);
    for (const jet::TableCheck& t : jet::CheckDatabase(*db)) {
      for (const jet::CheckError& e : t.errors) {
        v.errors.push_back(e.Line());
        v.tables.push_back(t.name);
      }
    }
  } catch (const jet::JetError& e) {
    v.errors.push_back(std::string("unreadable: ") + e.what());
    v.tables.push_back("");
  }
  std::sort(v.errors.begin(), v.errors.end());
  return v;
}

// Every row of the table as its stored fields, in scan order; "unreadable" when the scan fails.
inline std::vector<std::string> StoredRows(const std::string& bytes, const std::string& table) {
  std::vector<std::string> rows;
  try {
    auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(bytes), /*read_only=*/true);
    auto t = db->OpenTable(table);
    jet::Cursor c(*t);
    for (bool ok = c.First(); ok; ok = c.Next()) {
      std::string row;
      for (const jet::RawField& f : c.fields()) {
        const jet::ByteSpan b = f.bytes.span();
        row += f.null ? "null" : f.bit ? "1:" : "0:";
        row.append(reinterpret_cast<const char*>(b.data()), b.size());
        row += '|';
      }
      rows.push_back(row);
    }
  } catch (const jet::JetError&) {
    rows.push_back("unreadable");
  }
  return rows;
}

enum class WriteKind { kInsert, kDelete };

struct WriteOutcome {
  bool written = false;
  std::string violation;  // empty when the write agreed with check
};

// Writes into `table` of the file, in one transaction: `count` rows whose first column is a
// LONG (the others null), or deletes of its first row. bytes becomes the file as written.
// known: check's verdict on bytes and the other table's rows, when the caller has them.
// others: the user tables not written (faults in their rows do not stop the write).
struct Before {
  Verdict verdict;
  std::vector<std::vector<std::string>> other_rows;  // by table of `others`
};
inline Before BeforeWrite(const std::string& bytes, const std::vector<std::string>& others) {
  Before b{CheckVerdict(bytes), {}};
  for (const std::string& t : others) b.other_rows.push_back(StoredRows(bytes, t));
  return b;
}
inline WriteOutcome WriteAgainstCheck(std::string& bytes, const std::string& table, WriteKind kind,
                                      const std::vector<std::string>& others, int count = 1,
                                      const Before* known = nullptr) {
  const Before made = known != nullptr ? Before{} : BeforeWrite(bytes, others);
  const Verdict& before = known != nullptr ? known->verdict : made.verdict;
  const std::vector<std::vector<std::string>>& other_rows = known != nullptr ? known->other_rows : made.other_rows;
  auto memory = std::make_unique<platform::MemoryFile>(bytes);
  const std::shared_ptr<std::string> file = memory->bytes();
  WriteOutcome out;
  std::string refusal;
  try {
    auto db = jet::Database::Open(std::move(memory), /*read_only=*/false);
    auto t = db->OpenTable(table);
    jet::TableWriter w(*db, *t);
    jet::Transaction tx(*db);
    for (int i = 0; i < count; ++i) {
      if (kind == WriteKind::kInsert) {
        std::vector<jet::Value> row{jet::Value{int32_t{424242 + i}}};
        row.resize(t->columns().size());
        w.Append(row);
      } else {
        jet::Cursor c(*t);
        if (c.First()) w.Delete(c.row_id());
      }
    }
    tx.Commit();
    out.written = true;
  } catch (const jet::JetError& e) {
    refusal = e.what();
  }
  if (!out.written) {
    if (*file != bytes) out.violation = "refused (" + refusal + "), yet the file changed";
    return out;
  }
  if (*file == bytes) {
    out.written = false;  // nothing to write (a delete in a table whose scan finds no row)
    return out;
  }
  for (size_t i = 0; i < before.tables.size(); ++i) {
    if (std::find(others.begin(), others.end(), before.tables[i]) == others.end()) {
      out.violation = "written although check finds damage it relies on: " + before.errors[i];
      return out;
    }
  }
  const Verdict after = CheckVerdict(*file);
  for (const std::string& line : after.errors) {
    if (!std::binary_search(before.errors.begin(), before.errors.end(), line)) {
      out.violation = "a new fault: " + line;
      return out;
    }
  }
  for (size_t t = 0; t < others.size(); ++t) {
    if (StoredRows(*file, others[t]) != other_rows[t]) {
      out.violation = "the rows of table '" + others[t] + "', not written, changed";
      return out;
    }
  }
  bytes = *file;
  return out;
}

// The seed of the writers' fuzz target: Table1, a LONG K under a descending index, an indexed
// text NAZEV and a memo POPIS (every 25th value on long-value pages), 600 rows; Table2, 60 rows
// under a primary key id.
inline std::string WriteSeedDatabase() {
  auto db = jet::CreateDatabase();
  jet::TableSpec one;
  one.name = "Table1";
  one.columns = {{"K", jet::ColumnType::kLong}, {"NAZEV", jet::ColumnType::kText, 60}, {"POPIS", jet::ColumnType::kMemo}};
  one.indexes = {{"K", {{"K", false}}}, {"NAZEV", {{"NAZEV", true}}}};
  jet::TableSpec two;
  two.name = "Table2";
  two.columns = {{"id", jet::ColumnType::kLong}, {"JMENO", jet::ColumnType::kText, 30}};
  two.indexes = {{"PrimaryKey", {{"id"}}, true}};
  jet::CreateTable(*db, one);
  jet::CreateTable(*db, two);
  {
    auto t = db->OpenTable("Table1");
    jet::TableWriter w(*db, *t);
    for (int32_t i = 0; i < 600; ++i) {
      const std::string memo = i % 25 == 0 ? Memo(3000) : "Popis " + std::to_string(i);
      w.Append({jet::Value{i * 7919 % 10007}, jet::Value{"Výrobek " + std::to_string(i)}, jet::Value{memo}});
    }
  }
  {
    auto t = db->OpenTable("Table2");
    jet::TableWriter w(*db, *t);
    for (int32_t i = 0; i < 60; ++i) w.Append({jet::Value{i}, jet::Value{"Jméno " + std::to_string(i)}});
  }
  return BytesOf(*db);
}

}  // namespace testing_support
