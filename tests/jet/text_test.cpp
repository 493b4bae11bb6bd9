// Text in the stored forms: UCS-2, the Jet 4 compressed form, 8-bit code pages.
#include "jet/text.h"

#include <gtest/gtest.h>

#include "jet/error.h"

namespace {

jet::ByteSpan Span(const std::string& s) {
  return jet::ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(JetText, CompressedFormSwitchesBetweenOneAndTwoByteRuns) {
  // "ab", then U+010D (č) in a two-byte run, then "c" back in the one-byte run.
  EXPECT_EQ(jet::DecodeJet4Text(Span(std::string("\xff\xfe" "ab\0\x0d\x01\0c", 9))), "ab\xc4\x8d" "c");
  // Without the mark the bytes are UCS-2.
  EXPECT_EQ(jet::DecodeJet4Text(Span(std::string("a\0b\0", 4))), "ab");
}

TEST(JetText, EncodingRoundTripsAndCompressesOnlyWhenAllowedAndShorter) {
  struct Case {
    const char* text;
    bool compressed;
  } cases[] = {
      {"", false},
      {"Acme", true},
      {"\xc4\x8c" "erpadla \xc5\xa0koda", true},  // Czech letters: one two-byte run each
      {"\xe6\x97\xa5\xe6\x9c\xac", false},         // CJK only: compression is not shorter
      {"a\xc4\x80" "b", false},                     // U+0100: its low byte would switch modes
      {"abcdef\xf0\x9f\x98\x81", true},             // beyond U+FFFF: a surrogate pair
      {"abcdef\xf0\x9f\x98\x80", false},            // its low half U+DE00 ends in 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<uint8_t> stored = jet::EncodeJet4Text(c.text, true);
    const bool marked = stored.size() >= 2 && stored[0] == 0xFF && stored[1] == 0xFE;
    EXPECT_EQ(marked, c.compressed);
    EXPECT_EQ(jet::DecodeJet4Text(stored), c.text);
    EXPECT_EQ(jet::Ucs2ToUtf8(jet::EncodeJet4Text(c.text, false)), c.text);
  }
}

// The stored bytes of short texts, where the compressed form stops being shorter, and of a NUL,
// which keeps a text plain.
TEST(JetText, StoredBytesAroundTheCompressionThreshold) {
  using Bytes = std::vector<uint8_t>;
  EXPECT_EQ(jet::EncodeJet4Text("ab", true), (Bytes{'a', 0, 'b', 0}));
  EXPECT_EQ(jet::EncodeJet4Text("abc", true), (Bytes{0xFF, 0xFE, 'a', 'b', 'c'}));
  EXPECT_EQ(jet::EncodeJet4Text("abc", false), (Bytes{'a', 0, 'b', 0, 'c', 0}));
  EXPECT_EQ(jet::EncodeJet4Text(std::string("ab\0cd", 5), true), (Bytes{'a', 0, 'b', 0, 0, 0, 'c', 0, 'd', 0}));
  EXPECT_EQ(jet::EncodeJet4Text("\xc3\xa1" "bc", true), (Bytes{0xFF, 0xFE, 0xE1, 'b', 'c'}));  // á is one byte too
}

// Stored forms that are plain ASCII once decoded, beside ones that only nearly are.
TEST(JetText, AsciiAndNearlyAsciiStoredFormsDecode) {
  struct Case {
    std::string stored;
    std::string text;
  } cases[] = {
      {std::string("\xff\xfe" "abc", 5), "abc"},
      {std::string("\xff\xfe", 2), ""},
      {std::string("\xff\xfe" "a\xe1", 4), "a\xc3\xa1"},              // one byte, but not ASCII
      {std::string("\xff\xfe" "a\0\x0d\x01", 6), "a\xc4\x8d"},      // switched to two-byte units
      {std::string("a\0b\0", 4), "ab"},
      {std::string("a\0\x0d\x01", 4), "a\xc4\x8d"},
      {std::string("a\0\x80\0", 4), "a\xc2\x80"},
      {std::string("a\0b", 3), "a\xef\xbf\xbd"},                       // odd length
  };
  for (const Case& c : cases) EXPECT_EQ(jet::DecodeJet4Text(Span(c.stored)), c.text) << c.text;
}

TEST(JetText, MalformedUcs2DecodesToReplacementCharacters) {
  EXPECT_EQ(jet::Ucs2ToUtf8(Span(std::string("\x00\xd8" "a\0", 4))), "\xef\xbf\xbd" "a");  // lone surrogate
  EXPECT_EQ(jet::Ucs2ToUtf8(Span(std::string("a\0b", 3))), "a\xef\xbf\xbd");              // odd length
}

TEST(JetText, CodePages) {
  EXPECT_EQ(jet::DecodeCodePageText(Span("\x8a\xe8"), 1250), "\xc5\xa0\xc4\x8d");  // Šč
  EXPECT_EQ(jet::DecodeCodePageText(Span("\x80" "A"), 1252), "\xe2\x82\xac" "A");  // €A
  EXPECT_EQ(jet::DecodeCodePageText(Span("\x81"), 1252), "\xef\xbf\xbd");          // undefined
  EXPECT_THROW(jet::DecodeCodePageText(Span("a"), 437), jet::JetError);
}

TEST(JetText, InvalidUtf8IsRefused) {
  for (const char* bad : {"\xc0\x80", "\xe2\x82", "\xed\xa0\x80", "\xff"}) {
    EXPECT_THROW(jet::Utf8ToUcs2(bad), jet::JetError) << bad;
  }
}

}  // namespace
