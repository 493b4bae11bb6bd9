// Values assigned to columns: conversions between the numeric types, and the values refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "jet/value_convert.h"

namespace {

using jet::ColumnDef;
using jet::ColumnType;
using jet::Value;

// Each column is named "C" because the refusal test looks for that name in the error text. Sizes
// left at 0 suit the types whose width is fixed.
ColumnDef Column(ColumnType type, uint16_t length = 0, uint8_t precision = 0, uint8_t scale = 0) {
  ColumnDef c;
  c.name = "C";
  c.type = type;
  c.length = length;
  c.precision = precision;
  c.scale = scale;
  return c;
}

// Splits a 64-bit magnitude over the two low words, least significant first. The upper two words
// are not set here, so larger expected values need another way.
jet::Numeric Num(bool negative, uint64_t magnitude, uint8_t precision, uint8_t scale) {
  jet::Numeric n;
  n.negative = negative;
  n.magnitude[0] = static_cast<uint32_t>(magnitude);
  n.magnitude[1] = static_cast<uint32_t>(magnitude >> 32);
  n.precision = precision;
  n.scale = scale;
  return n;
}

// Money scales by 10000, so 922337203685477 becomes 9223372036854770000, the last whole amount
// under the int64 limit. A numeric scales by its own column: -12 at scale 4 is magnitude 120000
// with the sign apart. INT64_MIN needs the unsigned magnitude 2^63. A double accepts 2^53 + 1
// although it must round it, and a boolean takes any nonzero number as true.
TEST(WriteConvert, Int64IntoEveryNumericType) {
  struct Case {
    ColumnDef column;
    int64_t in;
    Value out;
  };
  const Case cases[] = {
      {Column(ColumnType::kByte), 0, uint8_t{0}},
      {Column(ColumnType::kByte), 255, uint8_t{255}},
      {Column(ColumnType::kInt), -32768, int16_t{-32768}},
      {Column(ColumnType::kInt), 32767, int16_t{32767}},
      {Column(ColumnType::kLong), INT32_MIN, int32_t{INT32_MIN}},
      {Column(ColumnType::kLong), INT32_MAX, int32_t{INT32_MAX}},
      {Column(ColumnType::kDouble), (int64_t{1} << 53) + 1, static_cast<double>((int64_t{1} << 53) + 1)},
      {Column(ColumnType::kMoney), 922337203685477, jet::Money{9223372036854770000}},
      {Column(ColumnType::kMoney), -922337203685477, jet::Money{-9223372036854770000}},
      {Column(ColumnType::kNumeric, 17, 18, 4), -12, Num(true, 120000, 18, 4)},
      {Column(ColumnType::kNumeric, 17, 28, 0), INT64_MIN, Num(true, uint64_t{1} << 63, 28, 0)},
      {Column(ColumnType::kBoolean), 0, false},
      {Column(ColumnType::kBoolean), -1, true},
      {Column(ColumnType::kBoolean), 7, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jet::ConvertInt64ForColumn(c.column, c.in), c.out)
        << jet::ColumnTypeName(c.column.type) << " " << c.in;
  }
}

TEST(WriteConvert, ValuesThatDoNotFitAreRefused) {
  struct Case {
    ColumnDef column;
    int64_t in;
  };
  // These sit one step outside the limits accepted above. 922337203685478 times 10000 is
  // 9223372036854780000, more than an int64 holds, and 1000 at scale 2 is 100000, six digits for a
  // precision of 5.
  const Case cases[] = {
      {Column(ColumnType::kByte), -1},
      {Column(ColumnType::kByte), 256},
      {Column(ColumnType::kInt), 32768},
      {Column(ColumnType::kInt), -32769},
      {Column(ColumnType::kLong), int64_t{INT32_MAX} + 1},
      {Column(ColumnType::kLong), int64_t{INT32_MIN} - 1},
      {Column(ColumnType::kMoney), 922337203685478},
      {Column(ColumnType::kNumeric, 17, 5, 2), 1000},  // 1000.00 needs six digits
  };
  for (const Case& c : cases) {
    try {
      jet::ConvertInt64ForColumn(c.column, c.in);
      // This records a failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << jet::ColumnTypeName(c.column.type) << " took " << c.in;
    } catch (const jet::JetError& e) {
      EXPECT_NE(std::string(e.what()).find("does not fit column 'C'"), std::string::npos) << e.what();
    }
  }
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -15000 units (-1.5) give -2.
// Rescaling rounds too: 0.123456 is 1234.56 money units, hence 1235, and 1.2345 at scale 2 becomes
// 123.
TEST(WriteConvert, FractionsRoundHalfToEvenAndRescale) {
  EXPECT_EQ(jet::ConvertForColumn(Column(ColumnType::kLong), 2.5), Value{int32_t{2}});
  EXPECT_EQ(jet::ConvertForColumn(Column(ColumnType::kLong), 3.5), Value{int32_t{4}});
  EXPECT_EQ(jet::ConvertForColumn(Column(ColumnType::kInt), jet::Money{-15000}), Value{int16_t{-2}});
  EXPECT_EQ(jet::ConvertForColumn(Column(ColumnType::kMoney), Num(false, 123456, 18, 6)), Value{jet::Money{1235}});
  EXPECT_EQ(jet::ConvertForColumn(Column(ColumnType::kNumeric, 17, 18, 2), jet::Money{12345}), Value{Num(false, 123, 18, 2)});
  EXPECT_EQ(jet::ConvertForColumn(Column(ColumnType::kDouble), jet::Money{15000}), Value{1.5});
  EXPECT_THROW(jet::ConvertForColumn(Column(ColumnType::kLong), std::nan("")), jet::JetError);
  // A finite double above the float range (about 3.4e38) is refused rather than turned into
  // infinity, while an infinity that was given passes through, as the next check shows.
  EXPECT_THROW(jet::ConvertForColumn(Column(ColumnType::kFloat), 1e39), jet::JetError);
  EXPECT_TRUE(std::isinf(std::get<float>(jet::ConvertForColumn(Column(ColumnType::kFloat),
                                                               std::numeric_limits<double>::infinity()))));
}

TEST(WriteConvert, TextBinaryAndKinds) {
  // The column length counts stored bytes, two for each character here. "Čížek" is eight bytes of
  // UTF-8 but five characters, so it just fits, and one more character is refused.
  const ColumnDef text = Column(ColumnType::kText, 2 * 5);  // five characters
  EXPECT_EQ(jet::ConvertForColumn(text, std::string("Čížek")), Value{std::string("Čížek")});
  EXPECT_THROW(jet::ConvertForColumn(text, std::string("Čížek!")), jet::JetError);
  EXPECT_THROW(jet::ConvertForColumn(text, std::string("\xC3")), jet::JetError);  // not UTF-8
  EXPECT_THROW(jet::ConvertForColumn(text, int32_t{5}), jet::JetError);           // never formatted
  EXPECT_THROW(jet::ConvertForColumn(Column(ColumnType::kLong), std::string("5")), jet::JetError);
  EXPECT_THROW(jet::ConvertForColumn(Column(ColumnType::kBinary, 2), jet::Binary{{1, 2, 3}}), jet::JetError);
  // A memo column takes no limit from its length, which is 0 here.
  EXPECT_EQ(jet::ConvertForColumn(Column(ColumnType::kMemo), std::string(100000, 'x')),
            Value{std::string(100000, 'x')});
  // Null stays null, except in a boolean, which has none.
  EXPECT_TRUE(jet::IsNull(jet::ConvertForColumn(Column(ColumnType::kLong), std::monostate{})));
  EXPECT_EQ(jet::ConvertForColumn(Column(ColumnType::kBoolean), std::monostate{}), Value{false});
}

}  // namespace

namespace {

// Doubles into scaled types round their exact value, halves to even; an unknown type is refused.
TEST(WriteConvert, DoublesIntoScaledTypesAndUnknownTypes) {
  // 0.12345 is 1234.5 units in decimal, and a tie would go to the even 1234. Expecting 1235 means
  // the double's exact value, slightly above the tie, decides.
  EXPECT_EQ(jet::ConvertForColumn(Column(ColumnType::kMoney), 0.12345), Value{jet::Money{1235}});
  // The double nearest -0.00005 lies just beyond the half unit.
  EXPECT_EQ(jet::ConvertForColumn(Column(ColumnType::kMoney), -0.00005), Value{jet::Money{-1}});
  // At scale 28 one half is 5 x 10^27, which exceeds 64 bits and the 53-bit precision of a double,
  // so the scaling must be done in wider integers to keep each digit.
  const Value half = jet::ConvertForColumn(Column(ColumnType::kNumeric, 17, 28, 28), 0.5);
  EXPECT_EQ(jet::FormatNumeric(std::get<jet::Numeric>(half)), "0.5000000000000000000000000000");
  // Only the type is changed on an otherwise ordinary column, so the refusal can come from nothing
  // else.
  ColumnDef unknown = Column(ColumnType::kLong);
  unknown.type = static_cast<ColumnType>(0x7E);
  EXPECT_THROW(jet::ConvertInt64ForColumn(unknown, 1), jet::JetError);
}

}  // namespace
