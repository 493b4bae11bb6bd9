// Faults planted in the bytes of a Jet 4 database, as crashes and other programs leave them,
// and small databases to plant them in; for the tests of check and repair.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jet/bytes.h"
#include "jet/create.h"
#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/index_page.h"
#include "jet/page_alloc.h"
#include "jet/table_writer.h"
#include "platform/memory_file.h"

namespace testing_support {

// Page p of a Jet 4 file, as bytes that can be changed in place.
inline uint8_t* Page(std::string& file, uint32_t p) { return reinterpret_cast<uint8_t*>(file.data()) + p * 4096u; }

// Rewrites index page p after `change` edited its decoded form.
inline void EditIndexPage(std::string& file, uint32_t p, const std::function<void(jet::IndexPage&)>& change) {
  const jet::Format& f = jet::FormatFor(jet::JetVersion::kJet4);
  jet::IndexPage page = jet::DecodeIndexPage(jet::Bytes(jet::ByteSpan(Page(file, p), 4096), p), f);
  change(page);
  jet::EncodeIndexPage(page, f, std::span<uint8_t>(Page(file, p), 4096));
}

// Runs `edit` on the file opened for writing and keeps what it committed.
inline void EditDatabase(std::string& file, const std::function<void(jet::Database&)>& edit) {
  auto memory = std::make_unique<platform::MemoryFile>(std::move(file));
  const std::shared_ptr<std::string> bytes = memory->bytes();
  {
    auto db = jet::Database::Open(std::move(memory), /*read_only=*/false);
    edit(*db);
  }
  file = *bytes;
}

// Sets or clears the pages in the usage map at `map`, as a damaged file might have them.
inline void SetInMap(std::string& file, jet::RowId map, std::initializer_list<uint32_t> pages, bool present) {
  EditDatabase(file, [&](jet::Database& db) {
    jet::PageSet set(db.pager());
    jet::PageAllocator& alloc = db.allocator();
    for (uint32_t p : pages) alloc.SetInMap(set, map, p, present);
    db.pager().Commit(set);
  });
}

// Marks the pages in the database's map of free pages.
inline void MarkFree(std::string& file, std::initializer_list<uint32_t> pages) {
  SetInMap(file, jet::kFreePageMapRow, pages, true);
}

// Every page of the database as one string.
inline std::string BytesOf(jet::Database& db) {
  std::string out;
  for (uint32_t p = 0; p < db.pager().page_count(); ++p) {
    const jet::PageRef ref = db.pager().Read(p);
    out.append(reinterpret_cast<const char*>(ref->data()), ref->size());
  }
  return out;
}

// Table "Popisy": an autonumber primary key ID and a memo POPIS.
inline jet::TableSpec MemoTable() {
  jet::TableSpec t;
  t.name = "Popisy";
  t.columns = {{"ID", jet::ColumnType::kLong, 0, 18, 0, true}, {"POPIS", jet::ColumnType::kMemo}};
  t.indexes = {{"PrimaryKey", {{"ID"}}, true}};
  return t;
}

// Text of at least `bytes` bytes of UTF-8, not all of it Latin-1.
inline std::string Memo(size_t bytes) {
  std::string s;
  for (size_t i = 0; s.size() < bytes; ++i) s += "Řádek " + std::to_string(i) + " popisu. ";
  return s;
}

inline std::vector<jet::Value> MemoRow(size_t chars) { return {jet::Value{}, jet::Value{Memo(chars)}}; }

// A database holding a short and a multi-page memo, and the rows of a second multi-page memo
// deleted with its row (their places in `deleted_parts`).
inline std::string WithDeletedMemo(std::vector<jet::RowId>* deleted_parts = nullptr) {
  auto db = jet::CreateDatabase();
  jet::CreateTable(*db, MemoTable());
  auto table = db->OpenTable("Popisy");
  jet::TableWriter w(*db, *table);
  w.Append(MemoRow(20));
  w.Append(MemoRow(9000));
  const uint32_t before = db->pager().page_count();
  const jet::RowId gone = w.Append(MemoRow(7000));
  if (deleted_parts != nullptr) {
    for (uint32_t p = before; p < db->pager().page_count(); ++p) {
      const jet::PageRef ref = db->pager().Read(p);
      if ((*ref)[0] != static_cast<uint8_t>(jet::PageType::kData)) continue;
      const jet::DataPage page(ref, p, db->format());
      if (page.owner() != jet::kLongValueTag) continue;
      for (uint32_t r = 0; r < page.row_count(); ++r) deleted_parts->push_back({p, static_cast<uint8_t>(r)});
    }
  }
  w.Delete(gone);
  return BytesOf(*db);
}

// A database made by create to plant index faults in: Table1, 3,000 rows whose LONG column
// CD_AGENTE has a descending index with a node page over its leaves, and Table2, 100 rows under
// a LONG primary key id. Where its structures are, for the faults to be planted.
inline constexpr int32_t kIndexedRows = 3000;

struct IndexedFile {
  std::string bytes;
  uint32_t definition = 0;   // Table1's definition page
  uint32_t data_page = 0;    // Table1's first data page
  uint32_t node = 0;         // CD_AGENTE's root, a node page
  uint32_t first_leaf = 0;   // its first leaf
  uint32_t second_leaf = 0;  // the leaf the first links to
  uint32_t primary_key = 0;  // Table2's primary key, one leaf
};

// Index page p of a Jet 4 file, decoded.
inline jet::IndexPage ReadIndexPage(const std::string& file, uint32_t p) {
  std::string copy = file;
  return jet::DecodeIndexPage(jet::Bytes(jet::ByteSpan(Page(copy, p), 4096), p), jet::FormatFor(jet::JetVersion::kJet4));
}

inline const IndexedFile& IndexedDatabase() {
  static const IndexedFile made = [] {
    auto db = jet::CreateDatabase();
    jet::TableSpec agents;
    agents.name = "Table1";
    agents.columns = {{"CD_AGENTE", jet::ColumnType::kLong}, {"NOME", jet::ColumnType::kText, 50}};
    agents.indexes = {{"CD_AGENTE", {{"CD_AGENTE", false}}}};
    jet::TableSpec ids;
    ids.name = "Table2";
    ids.columns = {{"id", jet::ColumnType::kLong}};
    ids.indexes = {{"PrimaryKey", {{"id"}}, true}};
    jet::CreateTable(*db, agents);
    jet::CreateTable(*db, ids);
    IndexedFile f;
    {
      auto t = db->OpenTable("Table1");
      jet::TableWriter w(*db, *t);
      for (int32_t i = 0; i < kIndexedRows; ++i) {
        w.Append({jet::Value{i * 7919 % 100003}, jet::Value{"Agente " + std::to_string(i)}});
      }
      f.definition = t->def().page;
      f.node = t->def().real_indexes.at(0).first_page;
      f.data_page = t->DataPages().front();
    }
    {
      auto t = db->OpenTable("Table2");
      jet::TableWriter w(*db, *t);
      for (int32_t i = 0; i < 100; ++i) w.Append({jet::Value{i}});
      f.primary_key = t->def().real_indexes.at(0).first_page;
    }
    f.bytes = BytesOf(*db);
    const jet::IndexPage node = ReadIndexPage(f.bytes, f.node);
    if (node.leaf || node.entries.size() < 2) throw std::logic_error("CD_AGENTE has no node page over two leaves");
    f.first_leaf = node.entries[0].child;
    f.second_leaf = ReadIndexPage(f.bytes, f.first_leaf).next;
    if (ReadIndexPage(f.bytes, f.primary_key).entries.size() != 100) throw std::logic_error("Table2's key has more than one leaf");
    return f;
  }();
  return made;
}

// A key as check prints it: its bytes in hex.
inline std::string KeyHex(const std::vector<uint8_t>& key) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : key) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// A row's place as check prints it, "page:row".
inline std::string Place(jet::RowId r) { return std::to_string(r.page) + ":" + std::to_string(r.row); }

// Clears a deleted row's flag: for a long-value row, what a delete that forgot the value leaves.
inline void Undelete(std::string& file, jet::RowId at) {
  const jet::Format& f = jet::FormatFor(jet::JetVersion::kJet4);
  uint8_t* entry = Page(file, at.page) + f.data_row_table_offset + 2u * at.row;
  entry[1] &= static_cast<uint8_t>(~(jet::kRowDeleted >> 8));
}

}  // namespace testing_support
