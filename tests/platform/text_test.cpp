#include "platform/text.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

using ::testing::ElementsAreArray;

// Sets LC_ALL for one test and puts the old value back.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* value) {
    if (const char* old = std::getenv("LC_ALL")) old_ = old;
    setenv("LC_ALL", value, 1);
  }
  ~ScopedLocale() {
    if (old_.empty()) {
      unsetenv("LC_ALL");
    } else {
      setenv("LC_ALL", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

TEST(TextTest, EqualsIgnoreAsciiCaseFoldsOnlyAsciiLetters) {
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"GROUPS", "groups", true}, {"Acme", "aCME", true},  {"Škoda", "škoda", false},
      {"ČERPADLA", "Čerpadla", true},  {"ab", "abc", false},    {"a-1", "A-1", true},
      {"", "", true},             {"[", "{", false},  // 0x5B and 0x7B differ by 0x20 but are no letters
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoreAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(TextTest, CollationIgnoresCaseKeepsAccentsAndFollowsTheLocale) {
  ScopedLocale cs("cs_CZ.UTF-8");
  EXPECT_EQ(CollateCompare("Čerpadla", "čerpadla"), 0);
  EXPECT_EQ(CollateCompare("Čerpadla", "ČERPADLA"), 0);
  EXPECT_EQ(CollateCompare("C:/A/", "c:/a/"), 0);
  EXPECT_NE(CollateCompare("cesta", "césta"), 0);
  // Czech order: Č after every C word, "ch" after "h".
  EXPECT_LT(CollateCompare("Cz", "Ča"), 0);
  EXPECT_LT(CollateCompare("hz", "chata"), 0);
  {
    ScopedLocale c("C");
    EXPECT_LT(CollateCompare("chata", "hz"), 0) << "root collation has no Czech ch";
  }
}

TEST(TextTest, FileNameComparisonLowerCasesBothSides) {
  EXPECT_TRUE(FileNameEquals("ČERPADLA.ACO", "čerpadla.aco"));
  EXPECT_TRUE(FileNameEquals("Obj", "OBJ"));
  EXPECT_FALSE(FileNameEquals("a.aco", "á.aco"));
  EXPECT_FALSE(FileNameEquals("\xFF", "\xFE"));
}

TEST(TextTest, NamesSortAsNtfsListsThem) {
  std::vector<std::string> names = {"b", "_x", "a", "A", "Č", "c", "B2"};
  std::sort(names.begin(), names.end(), NameLess);
  // Upper-cased code points: '_' (0x5F) sorts after the letters, Č (U+010C) after ASCII.
  EXPECT_THAT(names, ElementsAreArray({"A", "a", "b", "B2", "c", "_x", "Č"}));
  EXPECT_TRUE(NameEquals("čerpadla", "ČERPADLA"));
  EXPECT_FALSE(NameEquals("\xFF", "\xFE")) << "invalid bytes stay distinct";
}

TEST(TextTest, Wildcards) {
  struct Case {
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {"*", "anything", true}, {"*.*", "noext", true}, {"*.aco", "X.ACO", true}, {"*.aco", "x.dat", false},
      {"a?c", "abc", true},    {"a?c", "ac", false},   {"*x*", "abxcd", true},   {"č*", "Čerpadla", true},
      {"a", "A", true},        {"a", "ab", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(TextTest, FormatFillsPlaceholdersInOrder) {
  EXPECT_EQ(Format("Nelze otevřít tabulku %s: %s", "Zidle", "chyba"), "Nelze otevřít tabulku Zidle: chyba");
  EXPECT_EQ(Format("%s", "a %s b"), "a %s b") << "arguments are not expanded again";
  EXPECT_EQ(Format("100%% %s", "x"), "100% x");
  EXPECT_EQ(Format("[%s][%s]", "only"), "[only][]");
  EXPECT_EQ(Format("no placeholder", "x"), "no placeholder");
  EXPECT_EQ(Format("%d %", "x"), "%d %");
}

TEST(TextTest, CommandLineSplitter) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  } cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"\"C:\\Program Files\\V.exe\" n", {"C:\\Program Files\\V.exe", "n"}},
      {"ab\"c d\"e f", {"abc de", "f"}},            // quotes in the middle join up
      {"\"a\"\"b\" c", {"ab", "c"}},
      {"a \"b c", {"a", "b c"}},                    // unterminated quote runs to the end
      {"\"\" a b", {"a", "b"}},                     // empty quoted argument at the start
      {"a \"\" b", {"a", "b"}},                     // ... and in the middle
      {"a \"\"", {"a"}},                            // ... and at the end
      {"\"\"x y", {"x", "y"}},                      // a leading pair is skipped, the rest is read
      {"x\"\" y", {"x", "y"}},                      // a pair after text joins as nothing
      {"\"\"\"\" \"\" z", {"z"}},
      {"a \"", {"a"}},                              // a lone quote at the end reads as empty: stop
      {"a\tb\x01" "c\x1f" "d\re\nf", {"a", "b", "c", "d", "e", "f"}},
      {std::string("a \0 b", 5), {"a"}},            // NUL ends the line
      {"\xC4\x8C\xC3\xA1p x", {"\xC4\x8C\xC3\xA1p", "x"}},  // bytes above 127 are no separators
      {"\" \" x", {" ", "x"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << "line: " << c.line;
}

TEST(TextTest, CharacterSets) {
  EXPECT_TRUE(IsValidUtf8("Čáp"));
  EXPECT_FALSE(IsValidUtf8("\xC8\xE1p"));
  EXPECT_FALSE(IsValidUtf8("\xC4"));
  EXPECT_EQ(Windows1250ToUtf8("\x8A\x9A\xC8\xE8\xD8\xF8\xE1"), "ŠšČčŘřá");
  EXPECT_EQ(Utf16ToUtf8(std::string("\x0C\x01\x61\x00", 4), false), "Ča");
  EXPECT_EQ(Utf16ToUtf8(std::string("\x01\x0C\x00\x61", 4), true), "Ča");
  EXPECT_EQ(Utf16ToUtf8(std::string("\x00\xD8\x61\x00", 4), false), "\xEF\xBF\xBD" "a") << "unpaired surrogate";
  EXPECT_EQ(Utf8ToCharset("Čáp", "ISO-8859-2"), "\xC8\xE1p");
  EXPECT_EQ(Utf8ToCharset("Čáp", "ISO-8859-1"), "?\xE1p");
  EXPECT_EQ(Utf8ToCharset("Čáp", "UTF-8"), "Čáp");
  EXPECT_THROW(Utf8ToCharset("x", "no-such-charset"), std::runtime_error);
}

TEST(TextTest, LocaleCharsetFallsBackToUtf8) {
  for (const char* loc : {"C", "POSIX", "C.UTF-8", "xx_NOWHERE.ISO-8859-2"}) {
    ScopedLocale l(loc);
    EXPECT_EQ(LocaleCharset(), "UTF-8") << loc;
    EXPECT_EQ(Utf8ToLocaleCharset("Čáp"), "Čáp") << loc;
  }
}

}  // namespace
}  // namespace platform
