// mdbtool check from the command line's side: its lines, its last line and its exit code.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"
#include "tests/tools/write_support.h"

namespace {

using Result = testing_support::MdbtoolResult;
using testing_support::RunMdbtool;

TEST(CheckCommand, PassingFileListsEveryTableThenPassed) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  const Result r = RunMdbtool({"check", (fixtures / "catalogue/Veru.mdb").string()});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "OK MSysObjects rows=21 indexes=2\n"
            "OK Zidle rows=60 indexes=3\n"
            "OK Stoly rows=25 indexes=3\n"
            "OK GROUPS rows=9 indexes=2\n"
            "CHECK PASSED\n");
}

TEST(CheckCommand, FaultsGiveErrorLinesTheirCountAndExitOne) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  testing_support::TempDir dir;
  const std::string copy = dir / "t.mdb";
  std::filesystem::copy_file(fixtures / "access/V2000/compIndexTestV2000.mdb", copy);
  {
    // Table1's stored row count (definition page 15) one too low, and the next-page link of
    // index leaf 32 cut.
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(15 * 4096 + 16);
    const char count[4] = {static_cast<char>(0xFF), 0x01, 0, 0};
    f.write(count, 4);
    f.seekp(32 * 4096 + 0x10);
    const char zero[4] = {0, 0, 0, 0};
    f.write(zero, 4);
  }
  const Result r = RunMdbtool({"check", copy});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("ERROR table 'Table1' page 15: stored row count is 511, the table holds 512 rows\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR table 'Table1' index 'CD_AGENTE' page 32: next-page link is 0, expected 33\n"),
            std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("OK Table1 "), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\nCHECK FAILED (2 errors)\n")) << r.out;
}

// Access leaves the long values of deleted rows for a compaction to free: check names each one
// as a warning and still passes the file.
TEST(CheckCommand, LeftBehindLongValuesAreWarningsThatDoNotFailTheFile) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  const Result r = RunMdbtool({"check", (fixtures / "access/V2000/testV2000.mdb").string()});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\nWARNING table '"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bytes) belongs to no row\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ERROR "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nCHECK PASSED\n")) << r.out;
}

TEST(CheckCommand, UnreadableInputIsAUsageFailure) {
  testing_support::TempDir dir;
  const std::string junk = dir.Write("junk.mdb", std::string(9000, 'x'));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", dir / "missing.mdb"}, {"check", junk}, {"check"}}) {
    const Result r = RunMdbtool(args);
    EXPECT_EQ(r.rc, 2);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
