/*
 * Builds a Jet 4 database from nothing and adds tables to one that is open. CreateDatabase works
 * in two stages: it first writes raw pages to a memory file, just enough for Database::Open, then
 * goes through the opened database's own allocator, pager and table writer for the system tables
 * and their catalogue rows. CreateTable reuses the second stage's tools, but puts the table's
 * pages and its catalogue row in one PageSet so that a single commit stores both. Both end with
 * Reload, once the catalogue has its new rows.
 */
#include "jet/create.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "jet/data_page.h"
#include "jet/header.h"
#include "jet/page_alloc.h"
#include "jet/table_layout.h"
#include "jet/table_writer.h"
#include "platform/memory_file.h"

namespace jet {
namespace {

// Catalogue ids and types of the objects every database holds.
constexpr int32_t kRootContainerId = 0x0F000000;
// Parent of every table's catalogue row, for the system tables and for those CreateTable adds.
constexpr int32_t kTablesId = 0x0F000001;
constexpr int32_t kDatabasesId = 0x0F000002;
constexpr int32_t kRelationshipsId = 0x0F000003;
constexpr int32_t kMSysDbId = 0x10000000;
constexpr int16_t kTypeContainer = 3;
constexpr int16_t kTypeDatabase = 2;
constexpr int32_t kSystemObject = static_cast<int32_t>(0x80000000u);

// The clock counts seconds from 1970-01-01, which is day 25569, and no time zone is applied, so
// the result is in UTC. For example, 43200 seconds after the epoch gives 25569.5, noon on that
// first day.
double Now() {
  using namespace std::chrono;
  const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  return 25569.0 + seconds / 86400.0;  // days since 1899-12-30
}

// Builds a row in the table's own column order from values given by name, so callers don't depend
// on column positions. Columns left out keep a default-constructed Value; a name the table lacks
// throws.
std::vector<Value> ByName(const Table& t, std::initializer_list<std::pair<const char*, Value>> values) {
  std::vector<Value> row(t.columns().size());
  for (const auto& [name, v] : values) {
    const int i = t.FindColumn(name);
    if (i < 0) throw JetError(std::string("system catalogue lacks its column ") + name);
    row[static_cast<size_t>(i)] = v;
  }
  return row;
}

// CreateDatabase passes true for exactly the entries flagged kSystemObject; CreateTable passes
// false.
Binary Owner(bool engine) {
  return engine ? Binary{{0xD2, 0xD4}} : Binary{{0xD3, 0xD6}};
}

// Shared by CreateDatabase and CreateTable. For a table, id is the page number of its definition.
// Both dates get the same now, and columns not listed here, such as Connect or LvProp, stay unset.
std::vector<Value> CatalogueRow(const Table& cat, int32_t id, int32_t parent, const std::string& name,
                                int16_t type, int32_t flags, bool engine, double now) {
  return ByName(cat, {{"Id", id}, {"ParentId", parent}, {"Name", name}, {"Type", type},
                      {"DateCreate", DateTime{now}}, {"DateUpdate", DateTime{now}},
                      {"Owner", Owner(engine)}, {"Flags", flags}});
}

TableSpec SystemTable(const char* name, std::vector<std::pair<const char*, ColumnType>> cols,
                      std::vector<IndexSpec> indexes) {
  TableSpec t;
  t.name = name;
  t.indexes = std::move(indexes);
  for (const auto& [n, type] : cols) {
    ColumnSpec c;
    c.name = n;
    c.type = type;
    c.length = 255;
    // The std::string is needed: n is a const char*, and comparing it directly with the literal
    // would compare addresses.
    if (std::string(n) == "FInheritable") c.required = true;
    t.columns.push_back(c);
  }
  return t;
}

// Fills the page in plain form and masks it as the last step; a field set inside the masked region
// after that would be stored unmasked.
std::vector<uint8_t> HeaderPage(const Format& f, double created) {
  std::vector<uint8_t> p(f.page_size, 0);
  p[1] = 0x01;
  // 15 characters and the terminating zero make the 16 bytes.
  std::memcpy(p.data() + 4, "Standard Jet DB", 16);
  p[f.header_version_offset] = 0x01;
  // The masked region, as Access 2000 writes it for a database without a password.
  static constexpr uint8_t kStart[] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                       0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  std::memcpy(p.data() + f.header_mask_offset, kStart, sizeof kStart);
  StoreU16(p.data() + f.header_code_page_offset, 1252);
  // The (empty) password is stored XOR-ed with the creation day.
  const auto day = static_cast<uint16_t>(static_cast<int64_t>(std::floor(created)));
  // The password field is 40 bytes, 0x42 to 0x69. Ten writes at 0x44, 0x48 and so on to 0x68 put
  // the day in the upper half of each 4-byte group, and the lower half stays zero.
  for (size_t i = 0; i < 40; i += 4) StoreU16(p.data() + 0x42 + i + 2, day);
  StoreU16(p.data() + 0x6A, 0x2341);
  StoreU16(p.data() + f.header_sort_order_offset, kGeneralSortOrder);
  // The day used above comes from this same double, so both must be written from one value of
  // created.
  std::memcpy(p.data() + 0x72, &created, 8);
  static constexpr uint8_t kTail[] = {0x54, 0x06, 0x00, 0x00, '4', '.', '0', 0x00};
  std::memcpy(p.data() + 0x98, kTail, sizeof kTail);
  p[0xE00] = 0x01;
  p[0xE01] = 0x01;
  // Sets the second byte of each pair up to the page's last byte; the i + 1 bound keeps the write
  // inside the page.
  for (size_t i = 0xE02; i + 1 < f.page_size; i += 2) p[i + 1] = 0x01;
  ApplyHeaderMask(JetVersion::kJet4, p);
  return p;
}

}  // namespace

std::unique_ptr<Database> CreateDatabase(const std::string& name) {
  const Format& f = FormatFor(JetVersion::kJet4);
  const double now = Now();
  // The order matters: the table at index i gets its definition on page 2 + i, and the catalogue
  // entries below give those page numbers, 2 to 5, as ids.
  const std::vector<TableSpec> system = {
      SystemTable("MSysObjects", {{"Id", ColumnType::kLong}, {"ParentId", ColumnType::kLong},
                                  {"Name", ColumnType::kText}, {"Type", ColumnType::kInt},
                                  {"DateCreate", ColumnType::kDateTime}, {"DateUpdate", ColumnType::kDateTime},
                                  {"Owner", ColumnType::kBinary}, {"Flags", ColumnType::kLong},
                                  {"Database", ColumnType::kMemo}, {"Connect", ColumnType::kMemo},
                                  {"ForeignName", ColumnType::kText}, {"RmtInfoShort", ColumnType::kBinary},
                                  {"RmtInfoLong", ColumnType::kOle}, {"Lv", ColumnType::kOle},
                                  {"LvProp", ColumnType::kOle}, {"LvModule", ColumnType::kOle},
                                  {"LvExtra", ColumnType::kOle}},
                  {{"Id", {{"Id", true}}, true, true, false, false},
                   {"ParentIdName", {{"ParentId", true}, {"Name", true}}, false, true, false, false}}),
      SystemTable("MSysACEs", {{"ObjectId", ColumnType::kLong}, {"SID", ColumnType::kBinary},
                               {"ACM", ColumnType::kLong}, {"FInheritable", ColumnType::kBoolean}},
                  {{"ObjectId", {{"ObjectId", true}}, false, false, false, true}}),
      SystemTable("MSysQueries", {{"ObjectId", ColumnType::kLong}, {"Attribute", ColumnType::kByte},
                                  {"Order", ColumnType::kBinary}, {"Name1", ColumnType::kText},
                                  {"Name2", ColumnType::kText}, {"Expression", ColumnType::kMemo},
                                  {"Flag", ColumnType::kInt}, {"LvExtra", ColumnType::kLong}},
                  {{"ObjectIdAttribute", {{"ObjectId", true}, {"Attribute", true}, {"Order", true}}, false, true,
                    false, false}}),
      SystemTable("MSysRelationships", {{"szRelationship", ColumnType::kText}, {"grbit", ColumnType::kLong},
                                        {"ccolumn", ColumnType::kLong}, {"icolumn", ColumnType::kLong},
                                        {"szObject", ColumnType::kText}, {"szColumn", ColumnType::kText},
                                        {"szReferencedObject", ColumnType::kText},
                                        {"szReferencedColumn", ColumnType::kText}},
                  {{"szObject", {{"szObject", true}}, false, false, true, false},
                   {"szReferencedObject", {{"szReferencedObject", true}}, false, false, true, false},
                   {"szRelationship", {{"szRelationship", true}}, false, false, true, false}}),
  };
  // Pages 0 and 1, then the system tables' definitions from page 2 on (the catalogue's is on
  // page 2 in every database).
  auto file = std::make_unique<platform::MemoryFile>(std::string(), name);
  const std::vector<uint8_t> header = HeaderPage(f, now);
  file->WriteAt(0, header.data(), header.size());
  {
    PageBuffer map_page(f.page_size, 0);
    InitDataPage(map_page, f, 1);
    std::vector<uint8_t> free_pages(kInlineMapSize, 0);  // every page from 2 + tables on is free
    const uint32_t first_free = 2 + static_cast<uint32_t>(system.size());
    // One bit per page, lowest bit first, after the map's header. With four system tables
    // first_free is 6, so the first bitmap byte becomes 0xC0 (pages 6 and 7) and page 8 is bit 0
    // of the next. Pages 0 to 5 stay clear, so they aren't offered as free. The loop ends where
    // the inline map has no more bits.
    for (uint32_t p = first_free; p < (kInlineMapSize - f.usage_map_inline_header) * 8; ++p) {
      free_pages[f.usage_map_inline_header + p / 8] = static_cast<uint8_t>(free_pages[f.usage_map_inline_header + p / 8] | (1u << (p % 8)));
    }
    PlaceRow(map_page, f, free_pages);
    PlaceRow(map_page, f, std::vector<uint8_t>(kInlineMapSize, 0));
    file->WriteAt(f.page_size, map_page.data(), map_page.size());
    const std::vector<uint8_t> empty(f.page_size, 0);
    // Blank pages hold the places of the definitions, which StageTable fills in below.
    for (size_t i = 0; i < system.size(); ++i) file->WriteAt(f.page_size * (2 + i), empty.data(), empty.size());
  }
  // Page 2 is still blank here, so the catalogue can't be opened until the commit below has stored
  // its definition.
  std::unique_ptr<Database> db = Database::Open(std::move(file), /*read_only=*/false);
  {
    PageSet pages(db->pager());
    PageAllocator& alloc = db->allocator();
    for (size_t i = 0; i < system.size(); ++i) {
      LaidTable t = LayTable(system[i], /*system=*/true);
      // The explicit page number puts the definition on its reserved page; CreateTable omits it
      // and uses the page StageTable returns.
      StageTable(pages, alloc, f, t, static_cast<uint32_t>(2 + i));
    }
    db->pager().Commit(pages);
  }
  auto cat = db->OpenCatalogue();
  TableWriter w(*db, *cat);
  struct Entry { int32_t id; int32_t parent; const char* name; int16_t type; int32_t flags; bool engine; };
  // The lowest int32_t, so adding 2 to 7 cannot overflow and the ids come out negative: base + 2
  // is -2147483646.
  const int32_t base = static_cast<int32_t>(0x80000000u);
  const Entry entries[] = {
      {kTablesId, kRootContainerId, "Tables", kTypeContainer, kSystemObject, true},
      {kDatabasesId, kRootContainerId, "Databases", kTypeContainer, kSystemObject, true},
      {kRelationshipsId, kRootContainerId, "Relationships", kTypeContainer, kSystemObject, true},
      {kMSysDbId, kDatabasesId, "MSysDb", kTypeDatabase, kSystemObject, true},
      {2, kTablesId, "MSysObjects", kObjectTypeTable, kSystemObject, true},
      {3, kTablesId, "MSysACEs", kObjectTypeTable, kSystemObject, true},
      {4, kTablesId, "MSysQueries", kObjectTypeTable, kSystemObject, true},
      {5, kTablesId, "MSysRelationships", kObjectTypeTable, kSystemObject, true},
      {base + 2, kRootContainerId, "Forms", kTypeContainer, 0, false},
      {base + 3, kRootContainerId, "Reports", kTypeContainer, 0, false},
      {base + 4, kRootContainerId, "Scripts", kTypeContainer, 0, false},
      {base + 5, kRootContainerId, "Modules", kTypeContainer, 0, false},
      {base + 6, kRootContainerId, "SysRel", kTypeContainer, 0, false},
      {base + 7, kRootContainerId, "DataAccessPages", kTypeContainer, 0, false},
  };
  for (const Entry& e : entries) {
    w.Append(CatalogueRow(*cat, e.id, e.parent, e.name, e.type, e.flags, e.engine, now));
  }
  db->Reload();
  return db;
}

// The checks and the layout come before anything is staged, so a refusal there leaves the database
// as it was.
void CreateTable(Database& db, const TableSpec& table_spec) {
  if (db.read_only()) throw JetError(db.pager().path() + ": the database is open read-only");
  if (db.version() != JetVersion::kJet4) {
    throw JetError(db.pager().path() + ": writing Access 97 (Jet 3) databases is not supported");
  }
  LaidTable t = LayTable(table_spec, /*system=*/false);
  for (const CatalogueEntry& e : db.Catalogue()) {
    if (e.type == kObjectTypeTable && SameName(e.name, table_spec.name)) {
      throw JetError("table '" + table_spec.name + "' already exists");
    }
  }
  const Format& f = db.format();
  auto cat = db.OpenCatalogue();
  TableWriter w(db, *cat);
  PageSet pages(db.pager());
  PageAllocator& alloc = db.allocator();
  try {
    const uint32_t page = StageTable(pages, alloc, f, t);
    // StageTable has to run first, because the page it returns becomes the table's catalogue id.
    // The row goes into the same PageSet, so no commit can store the definition without its row.
    w.Stage(pages, CatalogueRow(*cat, static_cast<int32_t>(page), kTablesId, table_spec.name,
                                kObjectTypeTable, 0, false, Now()));
    db.pager().Commit(pages);
  } catch (...) {
    // Tells the writer that its staged row was not committed, whichever step threw, then passes
    // the original exception on. Committed is called only after Commit has returned.
    w.Abandoned();
    throw;
  }
  w.Committed();
  db.Reload();
}

}  // namespace jet
