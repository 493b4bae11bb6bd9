// Names compared ignoring letter case, Czech letters included.
#include "jet/names.h"

#include <gtest/gtest.h>

namespace {

TEST(JetNames, LetterCaseIsIgnoredForLatinLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Zidle", "ZIDLE", true},
      {"\xc5\xa0\xc3\x8d\xc5\x98KA", "\xc5\xa1\xc3\xad\xc5\x99ka", true},    // ŠÍŘKA / šířka
      {"\xc4\x8c\xc3\x89P", "\xc4\x8d\xc3\xa9p", true},                      // ČÉP / čép
      {"\xc5\xb9\xc5\xbd\xc4\xb9", "\xc5\xba\xc5\xbe\xc4\xba", true},        // ŹŽĹ (odd capitals)
      {"\xc5\xb8", "\xc3\xbf", true},                                        // Ÿ / ÿ
      {"Sirka", "\xc5\xa0irka", false},                                      // accents kept
      {"\xc3\x97", "\xc3\xb7", false},                                       // × is not a letter
      {"\xce\x91", "\xce\xb1", false},                                       // Greek: exact only
      {"ab", "abc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(jet::NamesEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
