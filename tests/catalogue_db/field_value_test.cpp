/*
 * Checks how values are fitted to a column's type before they are stored, and how they are shown
 * as text. IntegerForColumn takes whole numbers, ConvertForColumn takes a jet::Value of another
 * type, and ValueText gives the display form. Columns come from MemoryColumn, so no database file
 * is needed. Expected results are jet::Value variants, so a comparison fails on the wrong stored
 * type even when the number is equal.
 */
#include "catalogue_db/field_value.h"

#include <gtest/gtest.h>

#include "catalogue_db/db_error.h"
#include "testing/catalogue_db/memory_storage.h"

namespace catalogue_db {
namespace {

using jet::ColumnType;

TEST(FieldValue, WrittenIntegersTakeTheColumnsType) {
  struct Case {
    ColumnType type;
    int64_t value;
    jet::Value expected;  // monostate: must raise
  };
  // Limits are tested on both sides: 2147483647 fits a LONG and 2147483648 must raise. Money
  // counts ten-thousandths in 64 bits, so 12 becomes 120000, while 922337203685478 times 10000
  // passes the largest int64_t, 9223372036854775807.
  const Case cases[] = {
      {ColumnType::kLong, 500, int32_t{500}},
      {ColumnType::kLong, 2147483647, int32_t{2147483647}},
      {ColumnType::kLong, 2147483648, {}},
      {ColumnType::kLong, -2147483649, {}},
      {ColumnType::kInt, 32767, int16_t{32767}},
      {ColumnType::kInt, 32768, {}},
      {ColumnType::kByte, 255, uint8_t{255}},
      {ColumnType::kByte, -1, {}},
      {ColumnType::kDouble, 188, 188.0},
      {ColumnType::kFloat, 13, 13.0f},
      {ColumnType::kMoney, 12, jet::Money{120000}},
      {ColumnType::kMoney, 922337203685478, {}},
      {ColumnType::kText, -7, std::string("-7")},
      {ColumnType::kBoolean, 2, true},
      {ColumnType::kGuid, 1, {}},
  };
  for (const Case& c : cases) {
    const jet::ColumnDef column = MemoryColumn("SIRKA", c.type);
    // An expected value left as {} is null, which here marks a case that must raise.
    if (jet::IsNull(c.expected)) {
      EXPECT_THROW(IntegerForColumn(column, c.value), DbError) << jet::ColumnTypeName(c.type) << " " << c.value;
    } else {
      EXPECT_EQ(IntegerForColumn(column, c.value), c.expected) << jet::ColumnTypeName(c.type) << " " << c.value;
    }
  }
}

TEST(FieldValue, NumericColumnKeepsItsScaleAndPrecision) {
  jet::ColumnDef column = MemoryColumn("N", ColumnType::kNumeric);
  // Five digits with two after the point leave three before it, so 999 is the largest whole number
  // that fits.
  column.precision = 5;
  column.scale = 2;
  const auto n = std::get<jet::Numeric>(IntegerForColumn(column, -123));
  EXPECT_TRUE(n.negative);
  // The sign is held apart from the magnitude: 123 scaled by 100 gives 12300.
  EXPECT_EQ(n.magnitude[0], 12300u);
  EXPECT_EQ(jet::FormatNumeric(n), "-123.00");
  EXPECT_THROW(IntegerForColumn(column, 1000), DbError);  // 1000.00 needs six digits
  EXPECT_EQ(jet::FormatNumeric(std::get<jet::Numeric>(ConvertForColumn(column, jet::Value(std::string("1.125"))))),
            "1.12");  // ties to even
}

TEST(FieldValue, ConversionsBetweenTypes) {
  const auto convert = [](ColumnType type, const jet::Value& v) { return ConvertForColumn(MemoryColumn("F", type), v); };
  EXPECT_EQ(convert(ColumnType::kLong, jet::Value()), jet::Value());  // null stays null
  EXPECT_EQ(convert(ColumnType::kText, jet::Value()), jet::Value());
  // Ties go to the even neighbour, so 2.5 goes down and 3.5 goes up; rounding halves upward would
  // give 3 for the first.
  EXPECT_EQ(convert(ColumnType::kLong, 2.5), jet::Value(int32_t{2}));
  EXPECT_EQ(convert(ColumnType::kLong, 3.5), jet::Value(int32_t{4}));
  EXPECT_EQ(convert(ColumnType::kLong, std::string(" 42 ")), jet::Value(int32_t{42}));
  // A comma is accepted as the decimal mark, as Czech users type it.
  EXPECT_EQ(convert(ColumnType::kDouble, std::string("1,5")), jet::Value(1.5));
  EXPECT_EQ(convert(ColumnType::kMoney, std::string("35000.5")), jet::Value(jet::Money{350005000}));
  EXPECT_EQ(convert(ColumnType::kLong, jet::Money{25000}), jet::Value(int32_t{2}));  // 2.5 to even
  EXPECT_EQ(convert(ColumnType::kText, int16_t{-3}), jet::Value(std::string("-3")));
  EXPECT_EQ(convert(ColumnType::kMemo, 0.1), jet::Value(std::string("0.1")));
  EXPECT_EQ(convert(ColumnType::kText, true), jet::Value(std::string("True")));
  // True becomes -1, not 1, in a number column.
  EXPECT_EQ(convert(ColumnType::kInt, true), jet::Value(int16_t{-1}));
  EXPECT_EQ(convert(ColumnType::kBoolean, std::string("False")), jet::Value(false));
  EXPECT_THROW(convert(ColumnType::kLong, std::string("dvanáct")), DbError);
  // A float ends near 3.4e38, so this must raise and not turn into infinity.
  EXPECT_THROW(convert(ColumnType::kFloat, 1e300), DbError);
  EXPECT_THROW(convert(ColumnType::kByte, 300.0), DbError);
  EXPECT_THROW(convert(ColumnType::kGuid, std::string("x")), DbError);
  // Text is not parsed into a date, even when it looks like one.
  EXPECT_THROW(convert(ColumnType::kDateTime, std::string("2020-01-01")), DbError);
  // A value of the column's own type is stored unchanged.
  const jet::Value text = std::string("Čerpadla");
  EXPECT_EQ(convert(ColumnType::kText, text), text);
  const jet::Value date = jet::DateTime{43831.25};
  EXPECT_EQ(convert(ColumnType::kDateTime, date), date);
}

TEST(FieldValue, OverflowMessageNamesFieldAndValue) {
  try {
    // 40000 is above the INT limit of 32767.
    IntegerForColumn(MemoryColumn("VYSKA", ColumnType::kInt), 40000);
    FAIL();
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "Pole 'VYSKA' (INT): hodnota 40000 se do něj nevejde");
  }
}

TEST(FieldValue, TextForms) {
  EXPECT_EQ(ValueText(jet::Value()), "");
  EXPECT_EQ(ValueText(std::string("Stůl")), "Stůl");
  EXPECT_EQ(ValueText(int32_t{-5}), "-5");
  // The shortest text that identifies the float; widening it to double first would show extra
  // digits.
  EXPECT_EQ(ValueText(0.1f), "0.1");
  EXPECT_EQ(ValueText(false), "False");
  // Money shows all four decimals: 15000 / 10000 is written 1.5000.
  EXPECT_EQ(ValueText(jet::Money{15000}), "1.5000");
}

}  // namespace
}  // namespace catalogue_db
