// The physical scan: pages from the table's usage map, deleted rows skipped, moved rows
// followed to where they live now, pages of other tables passed over.
#include <gtest/gtest.h>

#include "jet/page_alloc.h"
#include "jet/table.h"
#include "tests/jet/page_builder.h"

namespace {

using namespace testing_support;
const jet::Format& kF = jet::FormatFor(jet::JetVersion::kJet4);
constexpr uint32_t kTablePage = 9;  // the definition page the data pages name (not read here)

std::string Row(int32_t v) { return Le16(1) + Le32(static_cast<uint32_t>(v)) + "\x01"; }
std::string Moved(uint32_t page, uint8_t row) { return Le32(page << 8 | row); }

// Page 1 holds the usage map (pages 2-4); pages 2 and 3 belong to the table, page 4 to another.
std::vector<std::string> Pages(const std::vector<TestRow>& page2, const std::vector<TestRow>& page3) {
  std::string map = std::string(1, '\0') + Le32(0) + std::string(1, '\x1c');  // bits 2, 3, 4
  return {std::string(kF.page_size, '\0'), DataPage(kF, kTablePage, {{map}}),
          DataPage(kF, kTablePage, page2), DataPage(kF, kTablePage, page3),
          DataPage(kF, kTablePage + 1, {{Row(99)}})};
}

struct Scan {
  std::vector<int32_t> values;
  std::vector<std::pair<jet::RowId, jet::RowId>> ids;  // row_id, stored_at
};

Scan ScanPages(const std::vector<std::string>& pages) {
  jet::Pager pager(PagesFile(pages), kF.page_size, false);
  jet::TableDef def;
  def.page = kTablePage;
  def.max_columns = 1;
  jet::ColumnDef id;
  id.name = "id";
  id.type = jet::ColumnType::kLong;
  id.flags = jet::kColumnFixed;
  def.columns = {id};
  def.usage_map = jet::RowId{1, 0};
  jet::ReadContext ctx{&pager, &kF, 1252};
  jet::Table table(ctx, "t", def);
  jet::Cursor c(table);
  Scan s;
  for (bool ok = c.First(); ok; ok = c.Next()) {
    s.values.push_back(std::get<int32_t>(c.value(0)));
    s.ids.emplace_back(c.row_id(), c.stored_at());
  }
  EXPECT_TRUE(c.AtEnd());
  EXPECT_FALSE(c.Next());
  return s;
}

TEST(JetTableScan, SkipsDeletedRowsAndFollowsMovedOnes) {
  const Scan s = ScanPages(Pages({{Row(1)}, {Row(2), jet::kRowDeleted}, {Moved(3, 0), jet::kRowLookup}},
                                 {{Row(3), jet::kRowDeleted}, {Row(4)}}));
  EXPECT_EQ(s.values, (std::vector<int32_t>{1, 3, 4}));
  ASSERT_EQ(s.ids.size(), 3u);
  EXPECT_EQ(s.ids[1].first, (jet::RowId{2, 2}));   // where indexes point
  EXPECT_EQ(s.ids[1].second, (jet::RowId{3, 0}));  // where the data is
  EXPECT_EQ(s.ids[2].first, (jet::RowId{3, 1}));
}

// The far end of a moved row (the deleted flag alone) is data: a row placed on its page,
// compacting it to take a deleted row's space, keeps it where the moved row points.
TEST(JetTableScan, FarEndOfAMovedRowSurvivesARowPlacedOnItsPage) {
  std::vector<std::string> pages =
      Pages({{Row(1)}, {Moved(3, 0), jet::kRowLookup}},
            {{Row(3), jet::kRowDeleted}, {std::string(4060, 'x'), jet::kRowDeleted | jet::kRowLookup}, {Row(4)}});
  jet::PageBuffer page3(pages[3].begin(), pages[3].end());
  const std::string added = Row(5);
  EXPECT_EQ(jet::PlaceRow(page3, kF, std::span(reinterpret_cast<const uint8_t*>(added.data()), added.size())), 1);
  pages[3].assign(page3.begin(), page3.end());
  EXPECT_EQ(ScanPages(pages).values, (std::vector<int32_t>{1, 3, 5, 4}));
}

TEST(JetTableScan, EmptyTableEndsAtOnce) {
  EXPECT_TRUE(ScanPages(Pages({}, {{Row(5), jet::kRowDeleted}})).values.empty());
}

TEST(JetTableScan, BrokenMovesAreNamed) {
  struct Case {
    const char* name;
    std::vector<TestRow> page2;
    std::vector<TestRow> page3;
    const char* message;
  } cases[] = {
      {"points at itself", {{Moved(2, 0), jet::kRowLookup}}, {}, "page 2: row 0 points at itself"},
      {"two rows pointing at each other",
       {{Moved(3, 0), jet::kRowLookup}}, {{Moved(2, 0), jet::kRowLookup}},
       "points at itself"},
      {"to a deleted row", {{Moved(3, 0), jet::kRowLookup}}, {{"abcd", jet::kRowLookup | jet::kRowDeleted}},
       "page 3: moved row 0 is deleted"},
      {"into another table", {{Moved(4, 0), jet::kRowLookup}}, {}, "belongs to another table"},
      {"to a missing row", {{Moved(3, 7), jet::kRowLookup}}, {}, "row 7 does not exist"},
      {"pointer cut short", {{"ab", jet::kRowLookup}}, {}, "moved row pointer out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ScanPages(Pages(c.page2, c.page3));
      ADD_FAILURE() << "no error";
    } catch (const jet::JetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
