/*
 * Feeds INI text to Profile::Parse as raw bytes and checks the strings that come back through Get
 * and Find. The tests go from one settings file in five encodings, through single-line value rules
 * and the length limit, to malformed input and loading from disk. Get can take a fallback for an
 * absent section or key, while Find reports absence as nullopt. Expected values are UTF-8 whatever
 * the encoding of the input.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include "platform/posix_file_system.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/temp_dir.h"

namespace platform {
namespace {

// What the catalogue application writes on Czech Windows, before encoding. Names in mixed case,
// a duplicate key and a duplicate section, quotes of both kinds, blanks around everything.
const char kSettingsUtf8[] =
    "; nastavení katalogu\r\n"
    "[general]\r\n"
    "DataFile = \"C:\\Kubra\\Data\\Veru.mdb\"\r\n"
    "\r\n"
    "[ PATHS ]\r\n"
    "  objectdir =  D:\\Objekty\\Židle\\  \r\n"
    "TextureDir\t=\t'D:\\Textury'\r\n"
    "ObjectDir=D:\\druhý\r\n"
    "[Paths]\r\n"
    "Extra=1\r\n";

// Expects well-formed UTF-8 of at most three bytes per character, since continuation bytes are
// read without a bounds check.
std::string ToUtf16(const std::string& utf8, bool big_endian) {
  // Enough for the test texts: every character of them is in the Basic Multilingual Plane.
  std::u16string u;
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    if (c < 0x80) {
      cp = c;
      i += 1;
    } else if (c < 0xE0) {
      // Ž is C5 BD: 0x05 << 6 | 0x3D gives 0x17D, written below as 7D 01 in little-endian order
      // and 01 7D in big-endian.
      cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      i += 2;
    } else {
      cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
      i += 3;
    }
    u.push_back(static_cast<char16_t>(cp));
  }
  // The byte order mark has to match the order of the units after it, as Parse is given no other
  // hint of the encoding.
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t ch : u) {
    char hi = static_cast<char>(ch >> 8), lo = static_cast<char>(ch & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

TEST(ProfileTest, WindowsWrittenFileGivesWhatWindowsReads) {
  const std::string utf8 = kSettingsUtf8;
  std::string cp1250 = utf8;  // the only non-ASCII letters: á (E1), Ž (8E), ý (FD)
  for (auto [from, to] : {std::pair<std::string, std::string>{"á", "\xE1"}, {"Ž", "\x8E"}, {"ý", "\xFD"}}) {
    // Each pass removes one two-byte sequence, such as C3 A1 for á, so the search from the front
    // runs out in the end.
    for (size_t pos; (pos = cp1250.find(from)) != std::string::npos;) cp1250.replace(pos, from.size(), to);
  }
  struct Encoding {
    const char* name;
    std::string bytes;
  } encodings[] = {
      {"Windows-1250", cp1250},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8},
      {"UTF-8", utf8},
      {"UTF-16LE", ToUtf16(utf8, false)},
      {"UTF-16BE", ToUtf16(utf8, true)},
  };
  for (const Encoding& e : encodings) {
    SCOPED_TRACE(e.name);
    Profile p = Profile::Parse(e.bytes);
    // The blanks and case of "[ PATHS ]" don't matter, blanks around an unquoted value are
    // dropped, and the first of the two ObjectDir lines wins.
    EXPECT_EQ(p.Get("Paths", "ObjectDir"), "D:\\Objekty\\Židle\\");
    EXPECT_EQ(p.Get("paths", "TEXTUREDIR"), "D:\\Textury");
    EXPECT_EQ(p.Get("General", "DataFile"), "C:\\Kubra\\Data\\Veru.mdb");
    EXPECT_EQ(p.Find("Paths", "Extra"), std::nullopt) << "only the first [Paths] is searched";
    EXPECT_EQ(p.Get("Paths", "Missing", "dflt"), "dflt");
    EXPECT_EQ(p.Get("Nowhere", "ObjectDir", "dflt"), "dflt");
  }
}

TEST(ProfileTest, ValueRules) {
  struct Case {
    const char* line;
    // An empty string means the key is there with no value; nullopt means the line defines no key
    // k.
    std::optional<std::string> value;
  } cases[] = {
      {"k=\"quoted\"", "quoted"},
      {"k='single'", "single"},
      {"k=\"\"", ""},
      {"k=\"only one", "\"only one"},
      {"k='mixed\"", "'mixed\""},
      {"k=\"a\" \"b\"", "a\" \"b"},  // one pair around the whole value
      {"k=  \"  inner blanks kept  \"  ", "  inner blanks kept  "},
      {"k=a=b", "a=b"},
      {"k=", ""},
      {";k=comment", std::nullopt},
      {"   ; k=comment", std::nullopt},
      {"k", std::nullopt},
      {"#k=x", std::nullopt},
  };
  for (const Case& c : cases) {
    Profile p = Profile::Parse(std::string("[s]\n") + c.line + "\n");
    EXPECT_EQ(p.Find("s", "k"), c.value) << c.line;
  }
  // The length is passed because a string built from the bare literal would stop at the NUL. 13
  // covers the 12 written characters and the literal's own terminator.
  EXPECT_EQ(Profile::Parse(std::string("[s]\nk=ab\0cd\n", 13)).Get("s", "k"), "ab") << "a NUL ends the value";
  EXPECT_EQ(Profile::Parse("[s\nk=v").Get("s", "k"), "v") << "unclosed section header";
  EXPECT_EQ(Profile::Parse("[s]\rk=old-mac\r").Get("s", "k"), "old-mac");
}

TEST(ProfileTest, LongValuesAreCutAt2047Characters) {
  std::string czech;
  // č takes two bytes in UTF-8, so the input value is 6000 bytes and the cut one 4094.
  for (int i = 0; i < 3000; ++i) czech += "č";
  std::string value = Profile::Parse("[s]\nk=" + czech + "\n").Get("s", "k");
  EXPECT_EQ(value.size(), 2047u * 2) << "characters, not bytes";
  EXPECT_EQ(Profile::Parse("[s]\nk=" + std::string(2047, 'x')).Get("s", "k").size(), 2047u);
}

TEST(ProfileTest, MalformedFilesGiveDefaults) {
  std::string garbage;
  uint32_t x = 12345;
  for (int i = 0; i < 100000; ++i) {
    // A fixed seed and wrapping unsigned arithmetic give the same garbage on every run.
    x = x * 1103515245 + 12345;
    garbage += static_cast<char>(x >> 24);
  }
  // TextureDir after the long line shows that only the rest of that line is lost and parsing goes
  // on with the next.
  const std::string huge_line = "[Paths]\r\nObjectDir=" + std::string(10 * 1024 * 1024, 'a') + "\r\nTextureDir=t\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string object_dir, texture_dir;
  } cases[] = {
      {"binary garbage", garbage, "d", "d"},
      {"UTF-16 with odd length", std::string("\xFF\xFE[\0", 4) + "x", "d", "d"},
      {"no sections", "ObjectDir=C:\\x\r\nTextureDir=C:\\t\r\n", "d", "d"},
      {"empty", "", "d", "d"},
      {"10 MB line", huge_line, std::string(2047, 'a'), "t"},
      {"10 MB line without newline", std::string(10 * 1024 * 1024, '['), "d", "d"},
  };
  for (const Case& c : cases) {
    Profile p = Profile::Parse(c.bytes);
    EXPECT_EQ(p.Get("Paths", "ObjectDir", "d"), c.object_dir) << c.name;
    EXPECT_EQ(p.Get("Paths", "TextureDir", "d"), c.texture_dir) << c.name;
  }
}

TEST(ProfileTest, LoadMissingFileIsEmptyOtherFailuresThrow) {
  testing_support::TempDir tmp;
  PosixFileSystem posix;
  EXPECT_EQ(Profile::Load(posix, tmp / "none.ini").Get("Paths", "ObjectDir", "d"), "d");
  // Folder and file are written in other letter case than the load below asks for, so the lookup
  // must ignore case in both.
  std::string ini = tmp.Write("VELORIN/velorin.INI", "[Paths]\nObjectDir=x\n");
  EXPECT_EQ(Profile::Load(posix, tmp / "velorin/VELORIN.ini").Get("Paths", "ObjectDir"), "x");
  FaultInjectingFileSystem faulty(posix);
  faulty.FailNth(FsOp::kReadFile, 1, EACCES);
  // This path is spelled as written, so the file is found and the exception comes from the
  // injected EACCES, which must not pass for a missing file.
  EXPECT_THROW(Profile::Load(faulty, ini), FsError);
}

}  // namespace
}  // namespace platform
