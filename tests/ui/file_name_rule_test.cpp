/*
 * Checks how the text of a file field is turned into a path, and how a browsed path is quoted so
 * that this conversion gives it back whole. Quoting matters for names with blanks, since unquoted
 * text that names nothing on disk is cut at its first blank.
 */
#include "ui/file_name_rule.h"

#include <set>

#include <gtest/gtest.h>

#include "ui/filename_edit.h"

namespace ui {
namespace {

TEST(FileNameRuleTest, FileFolderOrFirstArgument) {
  const std::set<std::string> files = {"/data/nova.mdb", "/data/s mezerou/nova.mdb", "C:\\Data\\nova.mdb"};
  const std::set<std::string> dirs = {"/data", "/data/s mezerou", "C:\\Data"};
  // Existence is a plain lookup in these sets, so Windows and Unix paths can be tested on either
  // platform without touching the disk.
  const PathTest file_exists = [&](const std::string& p) { return files.count(p) > 0; };
  const PathTest dir_exists = [&](const std::string& p) { return dirs.count(p) > 0; };
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"/data/nova.mdb", "/data/nova.mdb"},
      {"/data/s mezerou/nova.mdb", "/data/s mezerou/nova.mdb"},  // exists: blanks and all
      {"/data", "/data/"},
      {"C:\\Data", "C:\\Data\\"},
      {"C:\\Data\\nova.mdb", "C:\\Data\\nova.mdb"},
      {"/data/nova", "/data/nova"},                       // missing: the text's only piece
      {"/data/jina slozka/x.mdb", "/data/jina"},          // missing with blanks: the first piece
      {"\"/data/s mezerou/nova.mdb\"", "/data/s mezerou/nova.mdb"},  // quoted by the browse dialog
      {"\"\"/data/nova.mdb", "/data/nova.mdb"},           // an empty pair at the start is skipped
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldFileName(c.text, file_exists, dir_exists), c.expected) << c.text;
  }
}

TEST(FileNameRuleTest, BrowseQuotesAChoiceWithBlanks) {
  EXPECT_EQ(TFilenameEdit::QuotedChoice("/data/nova.mdb"), "/data/nova.mdb");
  EXPECT_EQ(TFilenameEdit::QuotedChoice("/data/s mezerou/nova.mdb"), "\"/data/s mezerou/nova.mdb\"");
  // A choice that already starts with a quote is returned unchanged, even though it contains
  // blanks.
  EXPECT_EQ(TFilenameEdit::QuotedChoice("\"/data/s mezerou/nova.mdb"), "\"/data/s mezerou/nova.mdb");
}

}  // namespace
}  // namespace ui
