// Keys of the fixed-size types and of several columns. The expected bytes are entries
// Access 2000 stored in the indexes of textIndexCodesV2000.mdb.
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/index_key.h"

namespace {

using jet::IndexKeyBuilder;
using jet::IndexKeyError;
using jet::KeyOrder;

constexpr KeyOrder kAsc = KeyOrder::kAscending;
constexpr KeyOrder kDesc = KeyOrder::kDescending;

// Two lowercase digits per byte with no separator, the form in which the expected keys are
// written.
std::string Hex(const std::vector<std::uint8_t>& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// One value with its expected key in each direction. The add function takes the order as a
// parameter, so the same value is keyed both ways.
struct Case {
  const char* what;
  std::function<void(IndexKeyBuilder&, KeyOrder)> add;
  const char* asc;
  const char* desc;
};

// Spreads the number over 16 bytes, most significant first, leaving the upper eight zero. For
// example 345400 is 0x54538, so the last three bytes are 05 45 38. The sign and the decimal scale
// are not part of it.
std::array<std::uint8_t, 16> Magnitude(std::uint64_t low) {
  std::array<std::uint8_t, 16> m{};
  for (int i = 0; i < 8; ++i) m[15 - i] = static_cast<std::uint8_t>(low >> (8 * i));
  return m;
}

// {BC96303A-53B8-474D-ACC1-D2EB8D0B09D5} as a row stores it.
const std::array<std::uint8_t, 16> kStoredGuid = {0x3a, 0x30, 0x96, 0xbc, 0xb8, 0x53, 0x4d, 0x47,
                                                  0xac, 0xc1, 0xd2, 0xeb, 0x8d, 0x0b, 0x09, 0xd5};

// A value's key is a flag byte, 7f ascending or 80 descending, then bytes that sort as unsigned.
// Integers go big-endian with the sign bit flipped: INT -1 is ffff and becomes 7fff, just below
// 8000 for 0. A negative FLOAT has all its bits inverted: -23 is c1b80000 and becomes 3e47ffff. A
// null is one byte alone, 00 or ff.
TEST(IndexKey, FixedSizeTypesAsAccessStoresThem) {
  // Descending is not a plain inversion of the whole key. In the GUID the 09 between the two
  // halves stays 09 while the final 08 becomes f7, and the NUMERIC byte after the flag, ff for
  // zero or more and 00 for negative, is the same in both orders. MONEY is passed as a count of
  // ten-thousandths, so -0.0003 is -3, and a date has the key of its DOUBLE day number.
  const Case cases[] = {
      {"null", [](auto& b, KeyOrder o) { b.AddNull(o); }, "00", "ff"},
      {"BYTE 0", [](auto& b, KeyOrder o) { b.AddByte(0, o); }, "7f00", "80ff"},
      {"BYTE 128", [](auto& b, KeyOrder o) { b.AddByte(128, o); }, "7f80", "807f"},
      {"INT 0", [](auto& b, KeyOrder o) { b.AddInteger(0, o); }, "7f8000", "807fff"},
      {"INT -1", [](auto& b, KeyOrder o) { b.AddInteger(-1, o); }, "7f7fff", "808000"},
      {"INT -32400", [](auto& b, KeyOrder o) { b.AddInteger(-32400, o); }, "7f0170", "80fe8f"},
      {"LONG 13", [](auto& b, KeyOrder o) { b.AddLong(13, o); }, "7f8000000d", "807ffffff2"},
      {"LONG -45", [](auto& b, KeyOrder o) { b.AddLong(-45, o); }, "7f7fffffd3", "80800000 2c"},
      {"MONEY -0.0003", [](auto& b, KeyOrder o) { b.AddMoney(-3, o); }, "7f7ffffffffffffffd",
       "808000000000000002"},
      {"MONEY 309840983", [](auto& b, KeyOrder o) { b.AddMoney(3098409830000, o); },
       "7f800002d1679e0670", "807ffffd2e9861f98f"},
      {"FLOAT -23", [](auto& b, KeyOrder o) { b.AddFloat(-23.0f, o); }, "7f3e47ffff",
       "80c1b80000"},
      {"FLOAT 3245", [](auto& b, KeyOrder o) { b.AddFloat(3245.0f, o); }, "7fc54ad000",
       "803ab52fff"},
      {"DOUBLE 0", [](auto& b, KeyOrder o) { b.AddDouble(0.0, o); }, "7f8000000000000000",
       "807fffffffffffffff"},
      {"DOUBLE -1.1", [](auto& b, KeyOrder o) { b.AddDouble(-1.1, o); }, "7f400e666666666665",
       "80bff199999999999a"},
      {"DOUBLE 43.32450945", [](auto& b, KeyOrder o) { b.AddDouble(43.32450945, o); },
       "7fc045a98986917f19", "803fba5676796e80e6"},
      {"date 1999-11-11", [](auto& b, KeyOrder o) { b.AddDateTime(36475.0, o); },
       "7fc0e1cf6000000000", "803f1e309fffffffff"},
      {"date 1899-12-29 02:24", [](auto& b, KeyOrder o) { b.AddDateTime(-1.1, o); },
       "7f400e666666666665", "80bff199999999999a"},
      {"BOOLEAN true", [](auto& b, KeyOrder o) { b.AddBoolean(true, o); }, "7f00", "80ff"},
      {"BOOLEAN false", [](auto& b, KeyOrder o) { b.AddBoolean(false, o); }, "7fff", "8000"},
      {"GUID", [](auto& b, KeyOrder o) { b.AddGuid(kStoredGuid, o); },
       "7fbc96303a53b8474d09acc1d2eb8d0b09d508", "804369cfc5ac47b8b209533e2d1472f4f62af7"},
      {"NUMERIC 0", [](auto& b, KeyOrder o) { b.AddNumeric(false, Magnitude(0), o); },
       "7fff00000000000000000000000000000000", "80ffffffffffffffffffffffffffffffffff"},
      {"NUMERIC -0 keyed as 0", [](auto& b, KeyOrder o) { b.AddNumeric(true, Magnitude(0), o); },
       "7fff00000000000000000000000000000000", "80ffffffffffffffffffffffffffffffffff"},
      {"NUMERIC 0.0000345400", [](auto& b, KeyOrder o) { b.AddNumeric(false, Magnitude(345400), o); },
       "7fff00000000000000000000000000054538", "80fffffffffffffffffffffffffffffabac7"},
      {"NUMERIC -0.0000354560", [](auto& b, KeyOrder o) { b.AddNumeric(true, Magnitude(354560), o); },
       "7f00fffffffffffffffffffffffffffa96ff", "800000000000000000000000000000056900"},
  };
  for (const Case& c : cases) {
    for (KeyOrder order : {kAsc, kDesc}) {
      IndexKeyBuilder b;
      c.add(b, order);
      std::string expected = order == kAsc ? c.asc : c.desc;
      // Expected strings may hold spaces for legibility, as LONG -45 does descending; Hex writes
      // none.
      std::erase(expected, ' ');
      EXPECT_EQ(Hex(b.bytes()), expected) << c.what << (order == kAsc ? " ascending" : " descending");
    }
  }
}

// Vectors of bytes compare lexicographically as unsigned values, so these checks ask whether byte
// order alone gives numeric order.
TEST(IndexKey, NumbersSortByValueInBothOrders) {
  const std::vector<double> values = {-INFINITY, -1e300, -2.5, -1.0, -1e-300, 0.0,
                                      1e-300,    0.5,    1.0,  3.0,  1e300,   INFINITY};
  // The list must stay strictly ascending. Comparing neighbours is enough, since order carries
  // over from pair to pair.
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    auto key = [](double v, KeyOrder o) { return IndexKeyBuilder().AddDouble(v, o).Take(); };
    EXPECT_LT(key(values[i], kAsc), key(values[i + 1], kAsc)) << values[i];
    EXPECT_GT(key(values[i], kDesc), key(values[i + 1], kDesc)) << values[i];
  }
  // Each value is compared with its successor, so INT32_MAX must stay out: v + 1 would overflow.
  // The pair -1 and 0 covers the change of sign, where LONG goes from 7f7fffffff to 7f80000000.
  for (std::int32_t v : {INT32_MIN, -1, 0, 1}) {
    EXPECT_LT(IndexKeyBuilder().AddLong(v, kAsc).Take(), IndexKeyBuilder().AddLong(v + 1, kAsc).Take());
    EXPECT_LT(IndexKeyBuilder().AddMoney(v, kAsc).Take(), IndexKeyBuilder().AddMoney(v + 1, kAsc).Take());
  }
}

// NaN compares neither below nor above any number, so no key could place it; the two calls cover
// both floating types and one order each.
TEST(IndexKey, NanIsRefused) {
  EXPECT_THROW(IndexKeyBuilder().AddDouble(NAN, kAsc), IndexKeyError);
  EXPECT_THROW(IndexKeyBuilder().AddFloat(NAN, kDesc), IndexKeyError);
}

// Each column's bytes follow the previous column's directly, with its own direction. Ascending
// "stuff" ends in 01 00; descending those become fe ff and a further 00 follows, so the text part
// is one byte longer.
TEST(IndexKey, ColumnsAreConcatenatedEachWithItsFlag) {
  // Entries of a text + LONG index in all four direction combinations.
  struct Row {
    const char* text;  // nullptr: null
    std::optional<std::int32_t> number;
  };
  struct Combo {
    KeyOrder text_order, number_order;
    // One key per entry of rows, in the same order; the loop indexes both with i, so a new row
    // needs a key in every combination.
    std::vector<std::string> expected;
  };
  const Row rows[] = {{"stuff", 13}, {nullptr, -45}, {"more", std::nullopt}};
  const Combo combos[] = {
      {kAsc, kAsc, {"7f6b6d6f535301007f8000000d", "007f7fffffd3", "7f606469510100" "00"}},
      {kAsc, kDesc, {"7f6b6d6f53530100807ffffff2", "00808000002c", "7f606469510100" "ff"}},
      {kDesc, kAsc, {"80949290acacfeff007f8000000d", "ff7f7fffffd3", "809f9b96aefeff00" "00"}},
      {kDesc, kDesc, {"80949290acacfeff00807ffffff2", "ff808000002c", "809f9b96aefeff00" "ff"}},
  };
  for (const Combo& c : combos) {
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      IndexKeyBuilder b;
      // The test is on the pointer, so only nullptr becomes a null; an empty string would go to
      // AddText. A null text adds a single byte and the number follows at once, as in 00 then
      // 7f7fffffd3 for -45.
      if (rows[i].text) b.AddText(rows[i].text, c.text_order); else b.AddNull(c.text_order);
      if (rows[i].number) b.AddLong(*rows[i].number, c.number_order); else b.AddNull(c.number_order);
      EXPECT_EQ(Hex(b.bytes()), c.expected[i]) << "row " << i;
    }
  }
}

}  // namespace
