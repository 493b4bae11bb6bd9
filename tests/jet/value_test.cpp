// Decoding stored values and their text forms.
#include "jet/value.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// Money is a signed count of ten-thousandths, so 350005000 prints as 35000.5000. The int64 minimum
// is included because its magnitude has no positive int64 to negate into.
TEST(JetValue, MoneyKeepsFourDecimals) {
  EXPECT_EQ(jet::FormatMoney({0}), "0.0000");
  EXPECT_EQ(jet::FormatMoney({350005000}), "35000.5000");
  EXPECT_EQ(jet::FormatMoney({-100}), "-0.0100");
  EXPECT_EQ(jet::FormatMoney({std::numeric_limits<int64_t>::min()}), "-922337203685477.5808");
}

TEST(JetValue, NumericUsesTheColumnScale) {
  jet::Numeric n;
  n.magnitude = {15, 0, 0, 0};
  n.scale = 1;
  n.negative = true;
  EXPECT_EQ(jet::FormatNumeric(n), "-1.5");
  n = {};
  n.magnitude = {1, 0, 0, 0};
  n.scale = 4;
  EXPECT_EQ(jet::FormatNumeric(n), "0.0001");
  n = {};
  n.negative = true;  // negative zero prints as zero
  n.scale = 2;
  EXPECT_EQ(jet::FormatNumeric(n), "0.00");
  n = {};
  // The four words are read least significant first, and all ones make 2^128 - 1, which no 64-bit
  // step could carry whole.
  n.magnitude = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  EXPECT_EQ(jet::FormatNumeric(n), "340282366920938463463374607431768211455");
}

TEST(JetValue, NumericBytesStoreTheMostSignificantWordFirst) {
  jet::ColumnDef c;
  c.type = jet::ColumnType::kNumeric;
  c.scale = 2;
  std::vector<uint8_t> b(17, 0);
  b[0] = 0x80;   // negative
  // Bytes inside a word are little-endian: 0x39, 0x30 at 13 and 14 read as 0x3039 = 12345, while
  // byte 4 is the top byte of the first stored word.
  b[13] = 0x39;  // least significant word: 12345
  b[14] = 0x30;
  b[4] = 0x01;   // most significant word: 1 << 24
  const jet::Value v = jet::DecodeFixedValue(c, jet::Bytes(b, 1));
  const auto& n = std::get<jet::Numeric>(v);
  EXPECT_TRUE(n.negative);
  EXPECT_EQ(n.magnitude[0], 12345u);
  EXPECT_EQ(n.magnitude[3], 1u << 24);
  // One byte short of the sign and four words must throw rather than read past the end.
  b.resize(16);
  EXPECT_THROW(jet::DecodeFixedValue(c, jet::Bytes(b, 1)), jet::JetError);
}

TEST(JetValue, DatesCountDaysFrom18991230WithTheTimeAsAbsoluteFraction) {
  struct Case {
    double days;
    const char* text;
  } cases[] = {
      {0, "1899-12-30T00:00:00"},
      {1.5, "1899-12-31T12:00:00"},
      {-1.25, "1899-12-29T06:00:00"},
      {-0.5, "1899-12-30T12:00:00"},
      {36526, "2000-01-01T00:00:00"},
      {1 + 123.0 / 86400000, "1899-12-31T00:00:00.123"},
      {0.9999999999, "1899-12-31T00:00:00"},  // rounds up into the next day
      {2958465.5, "9999-12-31T12:00:00"},
      {-657434, "0100-01-01T00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(jet::FormatDateTime({c.days}), c.text) << c.days;
  for (double bad : {std::nan(""), 1e10, -1e10}) {
    EXPECT_THROW(jet::FormatDateTime({bad}), jet::JetError) << bad;
  }
}

// The first three groups (4, 2 and 2 bytes) print reversed, the last eight bytes in stored order.
TEST(JetValue, GuidGroupsAreLittleEndianThenBytes) {
  jet::Guid g;
  for (uint8_t i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(jet::FormatGuid(g), "{A3A2A1A0-A5A4-A7A6-A8A9-AAABACADAEAF}");
}

}  // namespace
