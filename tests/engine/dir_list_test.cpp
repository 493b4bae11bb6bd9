/*
 * Tests the sorted folder list and the error log under a Czech locale, on which the order of the
 * list and the charset of the saved log depend. The fixture sets LC_ALL before each test body
 * creates its list or log, and puts the old value back afterwards.
 */
#include "engine/dir_list.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/error_log.h"
#include "platform/posix_file_system.h"
#include "tests/common/temp_dir.h"

namespace engine {
namespace {

using ::testing::ElementsAre;

class CzechLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied because setenv may invalidate the pointer from getenv. The optional tells an unset
    // variable from an empty one.
    if (const char* old = std::getenv("LC_ALL")) old_ = old;
    setenv("LC_ALL", "cs_CZ.UTF-8", 1);
  }
  void TearDown() override {
    if (old_) {
      setenv("LC_ALL", old_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  std::optional<std::string> old_;
};

using DirListTest = CzechLocale;

// Czech collation puts Č right after C and "ch" after "h", so "hrad" precedes "chata". Plain byte
// order would put "chata" before "hrad" and "Čerpadla" after both.
TEST_F(DirListTest, SortedUnderTheCollationFirstSpellingKept) {
  DirList list;
  EXPECT_TRUE(list.Add("C:/A/"));
  EXPECT_FALSE(list.Add("c:/a/"));
  EXPECT_TRUE(list.Add("/o/Čerpadla/"));
  EXPECT_FALSE(list.Add("/o/čerpadla/"));
  EXPECT_FALSE(list.Add("/o/ČERPADLA/"));
  EXPECT_TRUE(list.Add("/o/Cerpadla/")) << "accents are kept apart";
  EXPECT_TRUE(list.Add("/o/Dveře/"));
  EXPECT_TRUE(list.Add("/o/chata/"));
  EXPECT_TRUE(list.Add("/o/hrad/"));
  EXPECT_THAT(list.items(),
              ElementsAre("/o/Cerpadla/", "/o/Čerpadla/", "/o/Dveře/", "/o/hrad/", "/o/chata/", "C:/A/"));
  list.Clear();
  EXPECT_TRUE(list.empty());
}

using ErrorLogTest = CzechLocale;

// Unlike the folder list, the log keeps repeated lines. Save replaces an existing file, and throws
// FsError when the folder is missing instead of creating it.
TEST_F(ErrorLogTest, SavedWithCrLfInTheLocaleCharset) {
  ErrorLog log;
  log.Add("Soubor nenalezen: židle");
  log.Add("Soubor nenalezen: židle");
  EXPECT_EQ(log.FileText(), "Soubor nenalezen: židle\r\nSoubor nenalezen: židle\r\n");
  testing_support::TempDir tmp;
  platform::PosixFileSystem fs;
  tmp.Write("ErrorLog.txt", "old content that is longer");
  log.Save(fs, tmp / "ErrorLog.txt");
  EXPECT_EQ(fs.ReadFile(tmp / "ErrorLog.txt"), log.FileText());
  EXPECT_THROW(log.Save(fs, tmp / "no/such/folder.txt"), platform::FsError);
}

}  // namespace
}  // namespace engine
