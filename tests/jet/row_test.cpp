// Rows split into columns: fixed and variable parts, the null mask, columns added after a row
// was written, Jet 3's jump table, and rows whose structure does not fit.
#include "jet/row.h"

#include <gtest/gtest.h>

#include "jet/table.h"
#include "tests/jet/page_builder.h"

namespace {

using namespace testing_support;

jet::ColumnDef Column(const char* name, jet::ColumnType type, uint16_t number, uint16_t var_index,
                      uint16_t fixed_offset, bool fixed) {
  jet::ColumnDef c;
  c.name = name;
  c.type = type;
  c.number = number;
  c.index = number;
  c.var_index = var_index;
  c.fixed_offset = fixed_offset;
  c.flags = fixed ? jet::kColumnFixed : 0;
  return c;
}

// LONG id, TEXT name, BOOLEAN flag, and TEXT note added after the rows were written.
jet::TableDef FourColumns() {
  jet::TableDef t;
  t.var_column_count = 2;
  t.max_columns = 4;
  t.columns = {Column("id", jet::ColumnType::kLong, 0, 0, 0, true),
               Column("name", jet::ColumnType::kText, 1, 0, 0, false),
               Column("flag", jet::ColumnType::kBoolean, 2, 0, 0, true),
               Column("note", jet::ColumnType::kText, 3, 1, 0, false)};
  return t;
}

// A Jet 4 row written when the table had three columns: id 7, name "ab", flag as given.
std::string Jet4Row(bool flag, uint8_t mask_extra = 0) {
  std::string r = Le16(3) + Le32(7) + std::string("a\0b\0", 4);
  r += Le16(10) + Le16(6) + Le16(1);  // end of data, offset of name, one variable column
  r += static_cast<char>(0x03 | (flag ? 0x04 : 0) | mask_extra);
  return r;
}

std::vector<jet::Value> Decode(const std::string& row, const jet::TableDef& def, jet::JetVersion v) {
  const jet::Format& f = jet::FormatFor(v);
  jet::ReadContext ctx;
  ctx.format = &f;
  jet::Table table(ctx, "t", def);
  std::vector<jet::RawField> fields;
  jet::CrackRow(jet::Bytes(jet::ByteSpan(reinterpret_cast<const uint8_t*>(row.data()), row.size()), 5),
                0, def, f, fields);
  std::vector<jet::Value> out;
  for (size_t i = 0; i < def.columns.size(); ++i) out.push_back(table.Decode(def.columns[i], fields[i]));
  return out;
}

TEST(JetRow, Jet4RowWithAnAddedColumn) {
  for (bool flag : {true, false}) {
    const auto v = Decode(Jet4Row(flag), FourColumns(), jet::JetVersion::kJet4);
    EXPECT_EQ(std::get<int32_t>(v[0]), 7);
    EXPECT_EQ(std::get<std::string>(v[1]), "ab");
    EXPECT_EQ(std::get<bool>(v[2]), flag);
    EXPECT_TRUE(jet::IsNull(v[3]));  // not in the row at all
  }
}

TEST(JetRow, NullMaskClearsColumns) {
  std::string row = Jet4Row(true);
  row.back() = 0x04;  // id and name null, flag true
  const auto v = Decode(row, FourColumns(), jet::JetVersion::kJet4);
  EXPECT_TRUE(jet::IsNull(v[0]));
  EXPECT_TRUE(jet::IsNull(v[1]));
  EXPECT_TRUE(std::get<bool>(v[2]));
}

TEST(JetRow, Jet3OffsetsBeyond256UseTheJumpTable) {
  jet::TableDef t;
  t.var_column_count = 2;
  t.max_columns = 2;
  t.columns = {Column("long", jet::ColumnType::kText, 0, 0, 0, false),
               Column("short", jet::ColumnType::kText, 1, 1, 0, false)};
  // Data: column 0 at 1..300, column 1 at 301..302, end of data 303 (303 - 256 = 47).
  std::string r = std::string(1, '\x02') + std::string(300, 'x') + "\xe9y";
  r += '\x2f';      // end of data, low byte
  r += '\x2d';      // column 1 at 301, low byte
  r += '\x01';      // column 0 at 1
  r += '\x01';      // jump table: from variable entry 1 on, add 256
  r += '\x02';      // two variable columns
  r += '\x03';      // null mask
  ASSERT_EQ(r.size(), 309u);
  const auto v = Decode(r, t, jet::JetVersion::kJet3);
  EXPECT_EQ(std::get<std::string>(v[0]), std::string(300, 'x'));
  EXPECT_EQ(std::get<std::string>(v[1]), "\xc3\xa9y");  // cp1252 0xE9 is é
}

TEST(JetRow, RowsWhoseStructureDoesNotFitAreNamed) {
  struct Case {
    const char* name;
    std::string row;
    const char* message;
  };
  std::string name_past_end = Jet4Row(true);
  testing_support::Put16(name_past_end, 12, 40);  // the name's offset beyond the data
  std::string too_many_vars = Jet4Row(true);
  testing_support::Put16(too_many_vars, 14, 500);
  const Case cases[] = {
      {"empty row", "", "shorter than its header"},
      {"mask longer than the row", Le16(200) + "ab", "null mask out of range"},
      {"variable offset past the data", name_past_end, "variable column offset out of range"},
      {"variable count past the row", too_many_vars, "variable column table out of range"},
      {"fixed column past the data", Le16(3) + std::string("a\0", 2) + Le16(4) + Le16(2) + Le16(1) + "\x03",
       "fixed column \"id\" out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Decode(c.row, FourColumns(), jet::JetVersion::kJet4);
      ADD_FAILURE() << "no error";
    } catch (const jet::JetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("page 5: row 0", 0), 0u) << e.what();
    }
  }
}

}  // namespace
