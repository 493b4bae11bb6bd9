// Text index keys: hand-made cases that stand alone, then every observed key of
// jet4-text-keys reproduced (or refused, never wrong).
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/index_key.h"
#include "tests/common/fixtures.h"

namespace {

using jet::IndexKeyBytes;
using jet::IndexKeyError;
using jet::KeyOrder;
using jet::TextIndexKey;

// Two lowercase digits per byte with no separators, so the result compares directly with the
// literals below and with the key columns of the reference lists.
std::string Hex(const IndexKeyBytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

std::string Asc(std::string_view utf8) { return Hex(TextIndexKey(utf8, KeyOrder::kAscending)); }
std::string Desc(std::string_view utf8) { return Hex(TextIndexKey(utf8, KeyOrder::kDescending)); }

// The text is a string_view because one case holds a NUL in the middle; a plain char pointer would
// end there and test only the first two letters.
struct TextCase {
  const char* what;
  std::string_view utf8;
  // The whole ascending key: a leading 7f, the letter weights, 01, the accent places and a closing
  // 00. For "příliš" the letters are 66 69 59 5e 59 6b and the accents 02 14 0e 02 02 14, where 02
  // holds the place of a letter without one. For "a" no accent places remain and the key is 7f 4a
  // 01 00.
  const char* asc;
};

// Expected bytes are entries Access stores (see jet4-text-keys).
const TextCase kCases[] = {
    {"Czech word, accents in the secondary group", "Čerpadla", "7f4d5169664a4f5e4a011400"},
    {"case does not count", "ČERPADLA", "7f4d5169664a4f5e4a011400"},
    {"several accents, trailing placeholders cut", "příliš", "7f6669595e596b0102140e02021400"},
    {"empty text", "", "7f0100"},
    {"only spaces are empty", "   ", "7f0100"},
    {"trailing spaces dropped", "a  ", "7f4a0100"},
    {"inner space weighs 07", "a b", "7f4a074c0100"},
    {"hyphen goes to the unprintable group", "a-b", "7f4a4c01010101800b068200"},
    {"unprintable offset counts the units before", "2024-01-31",
     "7f3a363a3e36383c380101010180170682801f068200"},
    {"apostrophe", "O'Brien", "7f644c6959516201010101800b068000"},
    {"NUL is ignored", std::string_view("AA\0AA", 5), "7f4a4a4a4a0100"},
    {"combining acute adds to the letter before", "e\xcc\x81", "7f51010e00"},
    {"two combining marks add up", "a\xcc\x80\xcc\x81", "7f4a011b00"},
    {"ligature weighed as two, one secondary place", "\xc5\x93\xc3\x9b",  // œÛ
     "7f64516f01021200"},
    {"ignorable character writes nothing", "a\xe2\x80\x8d" "b", "7f4a4c0100"},
    {"supplementary character as two weighted units", "a\xf0\x9f\x98\x80" "b",
     "7f4ab03fb6fc4c01023f3f00"},
    {"kana add their group", "\xe3\x81\x8b\xe3\x81\x8d",  // かき
     "7f7f0a7f0b010101ff0280ff8000"},
    {"sharp s: two letters, one accent place", "\xc3\x9f\xc3\xa0",  // ßà
     "7f6b6b4a01020f00"},
    // A catalogue's producers, keyed by the same rules.
    {"sharp s before an accent", "Großküche", "7f5569646b6b5c6f4d57510102020202021300"},
    {"ae ligature before an accent", "Bæk Møbler", "7f4c4a515c0760644c5e51690102020202022100"},
    {"oe ligature before an accent", "Œuvre à Paris", "7f64516f716951074a07664a69596b010202020202020f00"},
    // From combinations.tsv.
    {"unprintable offsets count accent places, not letters",
     "\u04a1\u0116\u03c6\u00de\u043e\u00af\u0220\u0133\u041b\u03e0-",  // ...Þ...ĳ...-
     "7f79405179206d5779462b13595b79417927010a10010101802b068200"},
    {"a mark's sum wraps past one byte",  // ǧƢ҄ȺÀÀɉЄĊƵ
     "\u01e7\u01a2\u0484\u023a\u00c0\u00c0\u0249\u0404\u010a\u01b5",
     "7f55644a4a79374d780114110f0f02101e00"},
};

TEST(TextIndexKey, EncodesObservedShapes) {
  // A mismatch does not stop the loop, so one run lists each failing shape by its description.
  for (const TextCase& c : kCases) EXPECT_EQ(Asc(c.utf8), c.asc) << c.what;
}

TEST(TextIndexKey, DescendingComplementsAndAppendsZero) {
  // Every byte of the ascending key is inverted, the leading 7f and the closing 00 included: 7f
  // becomes 80, 4d becomes b2, 14 becomes eb and 00 becomes ff. The last 00 is added after that
  // and is not itself inverted.
  EXPECT_EQ(Desc("Čerpadla"), "80b2ae9699b5b0a1b5feebff00");
  EXPECT_EQ(Desc(""), "80feff00");
}

TEST(TextIndexKey, UnprintableOffsetsGrowPastOneByte) {
  // Access stores a hyphen after 86 units with the offset 815f.
  const std::string text = std::string(86, 'a') + "-";
  std::string expected = "7f";
  for (int i = 0; i < 86; ++i) expected += "4a";
  // The offset is 0x8007 plus 4 for each unit before the hyphen. One unit gives 800b, as in "a-b";
  // 86 units give 0x8007 + 0x158 = 0x815f. From 63 units on the sum carries into the upper byte,
  // which the shorter cases do not reach.
  expected += "01010101815f068200";
  EXPECT_EQ(Asc(text), expected);
}

TEST(TextIndexKey, KeysOnlyTheFirst255Units) {
  // The two comparisons together pin the cut to exactly 255. A longer limit would make the
  // 300-letter key differ from this one, and a shorter limit would make the 254-letter key equal
  // to it.
  const std::string a255(255, 'a');
  EXPECT_EQ(Asc(std::string(300, 'a')), Asc(a255));
  EXPECT_NE(Asc(std::string(254, 'a')), Asc(a255));
  // Spaces are dropped after the cut: 255 spaces then a letter keys as empty.
  EXPECT_EQ(Asc(std::string(255, ' ') + "a"), "7f0100");
}

TEST(TextIndexKey, ByteOrderFollowsTheSortOrderBothWays) {
  // Ascending by the General sort order: accents only break ties of the letters.
  const std::vector<std::string> sorted = {"",      "a",      "á",     "ab",   "b",    "c",
                                           "č",     "cz",     "d",     "e",    "é",    "ě",
                                           "Praha", "Praha 2", "Příbram", "z",  "ž"};
  // Comparing neighbours is enough, since the order is transitive. Writing the bound as i + 1 <
  // size keeps the unsigned arithmetic from wrapping if the list were empty.
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    const auto a1 = TextIndexKey(sorted[i], KeyOrder::kAscending);
    const auto a2 = TextIndexKey(sorted[i + 1], KeyOrder::kAscending);
    const auto d1 = TextIndexKey(sorted[i], KeyOrder::kDescending);
    const auto d2 = TextIndexKey(sorted[i + 1], KeyOrder::kDescending);
    // "a" is 7f4a0100 and "á" is 7f4a010e00, so they first differ after the 01, where 00 sorts
    // before 0e. "ab" already has 4c where both have 01, so it follows them whatever their
    // accents.
    EXPECT_LT(a1, a2) << sorted[i] << " / " << sorted[i + 1];
    // Inversion turns the order around: "a" ends in feff00 and "á" in fef1ff00, and ff is greater
    // than f1.
    EXPECT_GT(d1, d2) << sorted[i] << " / " << sorted[i + 1];
  }
}

TEST(TextIndexKey, RefusesWhatItCannotKeyAndNamesTheCharacter) {
  // The text is UTF-16 here, unlike in the cases above, because a lone surrogate has no valid
  // UTF-8 form.
  struct Refusal {
    const char* what;
    std::u16string text;
    // The value the exception must report. For a lone surrogate it is the bare code unit, such as
    // 0xd83d, not a complete character.
    long character;
  };
  const Refusal refusals[] = {
      {"repeat mark takes its weight from its neighbour", u"ab\u0651", 0x0651},
      {"prolonged sound mark", u"\u30b3\u30fc", 0x30fc},
      {"lone high surrogate", std::u16string(u"a") + char16_t(0xd83d), 0xd83d},
      {"lone low surrogate", std::u16string(1, char16_t(0xde00)), 0xde00},
      {"accent after a ligature of unknown accent places", u"\u05f0\u00e9", 0x00e9},
      {"unprintable after a ligature of unknown accent places", u"\u05f0-", u'-'},
      {"small kana beside other characters", u"\u3063\u304b", 0x3063},
      {"mark of unobserved weight after a letter", u"a\u0349", 0x0349},
      {"accent after a mark of unobserved weight", u"\u0349\u00e9", 0x00e9},
  };
  for (const Refusal& r : refusals) {
    try {
      TextIndexKey(r.text, KeyOrder::kAscending);
      // This records a failure without throwing, so the handler below is not entered and the loop
      // goes on to the next refusal.
      ADD_FAILURE() << r.what << ": not refused";
    } catch (const IndexKeyError& e) {
      EXPECT_EQ(e.character(), r.character) << r.what;
      char code[16];
      // At least four uppercase hex digits, so the hyphen is looked for as U+002D. Even eight
      // digits with the prefix and terminator need 11 characters, which fit the buffer.
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(r.character));
      EXPECT_NE(std::string(e.what()).find(code), std::string::npos) << e.what();
    }
  }
  // The same characters are fine where their effect is known.
  EXPECT_NO_THROW(TextIndexKey(u"\u05f0a", KeyOrder::kAscending));
  // A small kana standing alone has a key; the table above refuses the same one when another kana
  // follows it.
  EXPECT_NO_THROW(TextIndexKey(u"\u3063", KeyOrder::kAscending));
  // Before any letter the mark writes nothing, so the key is that of a plain "a". After a letter
  // the same mark is refused.
  EXPECT_EQ(Hex(TextIndexKey(u"\u0349a", KeyOrder::kAscending)), "7f4a0100");
}

TEST(TextIndexKey, RefusesInvalidUtf8) {
  // In turn: a two-byte sequence cut short, an overlong form of the slash, a surrogate encoded as
  // three bytes, and a byte that UTF-8 never uses, placed after a good letter.
  for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "a\xff"})
    EXPECT_THROW(TextIndexKey(bad, KeyOrder::kAscending), IndexKeyError) << bad;
}

// --- the observed keys ------------------------------------------------------------------

// Decodes a JSON string literal into UTF-16, keeping lone surrogates as they are.
std::u16string JsonToUtf16(const std::string& json) {
  std::u16string out;
  std::size_t i = 1;  // after the opening quote
  // The bound leaves out the closing quote, so the caller must pass a literal with both quotes.
  while (i < json.size() - 1) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (c == '\\') {
      const char e = json[i + 1];
      if (e == 'u') {
        // Each escape is stored as one unit without looking at its value. A surrogate pair
        // therefore arrives as two escapes and needs no joining, and a lone half survives.
        out += static_cast<char16_t>(std::stoul(json.substr(i + 2, 4), nullptr, 16));
        i += 6;
        continue;
      }
      // The two strings are parallel: the position of the escape letter in the first picks its
      // character from the second, so n at position 5 gives a line feed. An unknown letter makes
      // find return npos, and at then throws.
      const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
      out += static_cast<char16_t>(to.at(from.find(e)));
      i += 2;
      continue;
    }
    // The lead byte alone decides the length and continuation bytes are not checked, so the input
    // must be valid UTF-8. For "č", c4 leaves 4, and adding the six bits of 8d gives 0x10d.
    std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (json[i + k] & 0x3f);
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xf600; its upper ten bits, 0x3d, give d83d and its lower ten,
      // 0x200, give de00.
      out += static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

// Fields are returned raw, JSON quotes included. A file that cannot be opened yields no rows,
// which the callers notice through their row counts.
std::vector<std::vector<std::string>> ReadTsv(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    // The last field has no tab after it, so it is added outside the loop; even an empty line
    // yields one empty field.
    fields.push_back(line.substr(start));
    rows.push_back(std::move(fields));
  }
  return rows;
}

// Refusals are kept apart from wrong keys because a test may tolerate a known number of refusals
// but no wrong key.
struct Tally {
  int matched = 0;
  std::vector<std::string> refused;
  std::vector<std::string> wrong;
};

void Check(Tally& t, const std::string& json, const std::string& expected, KeyOrder order) {
  try {
    // A null is written without quotes in the lists, so it cannot be confused with the text
    // "null", and it takes its key from the builder instead.
    const std::string got =
        json == "null" ? Hex(jet::IndexKeyBuilder().AddNull(order).Take())
                       : Hex(TextIndexKey(JsonToUtf16(json), order));
    if (got == expected)
      ++t.matched;
    else
      t.wrong.push_back(json + " expected " + expected + " got " + got);
  } catch (const IndexKeyError& e) {
    t.refused.push_back(json + ": " + e.what());
  }
}

std::string FirstFew(const std::vector<std::string>& lines) {
  std::string s;
  for (std::size_t i = 0; i < lines.size() && i < 10; ++i) s += "\n  " + lines[i];
  return s;
}

TEST(TextIndexKeyObserved, EverySingleCharacter) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  const auto rows = ReadTsv(fixtures / "jet4-text-keys" / "single-chars.tsv");
  // An exact count keeps a missing or shortened list from passing with nothing compared.
  ASSERT_EQ(rows.size(), 63487u);
  Tally t;
  for (const auto& r : rows) Check(t, r.at(1), r.at(2), KeyOrder::kAscending);
  EXPECT_TRUE(t.wrong.empty()) << t.wrong.size() << " wrong:" << FirstFew(t.wrong);
  // Refused: only the repeat and prolonged sound marks, weighed from their neighbours.
  EXPECT_EQ(t.refused.size(), 12u) << FirstFew(t.refused);
  std::printf("single characters: %d reproduced, %zu refused\n", t.matched, t.refused.size());
}

// Values of several characters, keyed both ways: none differs and none is refused.
TEST(TextIndexKeyObserved, EveryLongerValue) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  const struct {
    const char* file;
    std::size_t rows;
  } files[] = {{"strings.tsv", 3001}, {"combinations.tsv", 4838}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const auto rows = ReadTsv(fixtures / "jet4-text-keys" / f.file);
    ASSERT_EQ(rows.size(), f.rows);
    Tally asc, desc;
    for (const auto& r : rows) {
      // One value is checked against both key columns, with separate tallies so that a failure
      // shows which direction is at fault.
      Check(asc, r.at(0), r.at(1), KeyOrder::kAscending);
      Check(desc, r.at(0), r.at(2), KeyOrder::kDescending);
    }
    EXPECT_TRUE(asc.wrong.empty()) << asc.wrong.size() << " wrong:" << FirstFew(asc.wrong);
    EXPECT_TRUE(desc.wrong.empty()) << desc.wrong.size() << " wrong:" << FirstFew(desc.wrong);
    EXPECT_EQ(asc.refused.size(), 0u) << FirstFew(asc.refused);
    std::printf("%s: %d reproduced, %zu differ, %zu refused\n", f.file, asc.matched,
                asc.wrong.size(), asc.refused.size());
  }
}

}  // namespace
