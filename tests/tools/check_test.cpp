// mdbtool check from the command line's side: its lines, its last line and its exit code.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "jet/create.h"
#include "jet/database.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"
#include "tests/tools/write_support.h"

namespace {

using Result = testing_support::MdbtoolResult;
using testing_support::RunMdbtool;

// Pins down what mdbtool check reports for a sound file, for one with planted errors, for one with
// mere leftovers and for input it cannot open. Errors turn the verdict to failed and the exit code
// to 1, while warnings leave the file passed with 0. When there is no database to check, the exit
// code is 2, standard output stays empty and the reason goes to standard error.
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

// The faults are planted in the saved bytes, past the library's own writing code, so the file is
// consistent except for the two changed fields.
TEST(CheckCommand, FaultsGiveErrorLinesTheirCountAndExitOne) {
  testing_support::TempDir dir;
  const std::string copy = dir / "t.mdb";
  {
    auto db = jet::CreateDatabase("t.mdb");
    jet::CreateTable(*db, testing_support::CatalogueTableSpec("Zidle", true));
    // The 600 rows are there to spread an index over more than one leaf, since the search below
    // needs a leaf with a successor.
    testing_support::AppendCatalogueRows(*db, "Zidle", 600);
    jet::SaveDatabase(*db, copy);
  }
  const uint32_t definition = jet::Database::Open(copy, true)->OpenTable("Zidle")->def().page;
  std::string bytes = testing_support::ReadFileBytes(copy);
  // Reads four bytes, lowest first, whatever the host's byte order: 58 02 00 00 gives 0x258 = 600.
  // The cast to uint8_t keeps bytes above 0x7f from being sign-extended.
  const auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return v;
  };
  // The first index leaf that links to a next one.
  uint32_t leaf = 0;
  // Page 0 is skipped, which leaves 0 free to mean that no such leaf was found.
  for (uint32_t p = 1; p * size_t{4096} < bytes.size() && leaf == 0; ++p) {
    if (bytes[p * size_t{4096}] == 0x04 && u32(p * size_t{4096} + 0x10) != 0) leaf = p;
  }
  ASSERT_NE(leaf, 0u);
  // Read before the link is zeroed, because the error line must name the page that check expected
  // there.
  const uint32_t next = u32(leaf * size_t{4096} + 0x10);
  // The stored row count one too low, and the leaf's next-page link cut.
  bytes.replace(definition * size_t{4096} + 16, 4, std::string("\x57\x02\0\0", 4));
  bytes.replace(leaf * size_t{4096} + 0x10, 4, std::string(4, '\0'));
  { std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes; }
  const Result r = RunMdbtool({"check", copy});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("ERROR table 'Zidle' page " + std::to_string(definition) +
                       ": stored row count is 599, the table holds 600 rows\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" page " + std::to_string(leaf) + ": next-page link is 0, expected " + std::to_string(next) + "\n"),
            std::string::npos) << r.out;
  // A table with errors must not get an OK line as well.
  EXPECT_EQ(r.out.find("OK Zidle "), std::string::npos);
  // Exactly one error per planted fault: the cut link must not set off follow-up errors that would
  // raise the count.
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
  // A missing file, a file that is no database and a missing argument share exit code 2, distinct
  // from the 1 of a file that was checked and failed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", dir / "missing.mdb"}, {"check", junk}, {"check"}}) {
    const Result r = RunMdbtool(args);
    EXPECT_EQ(r.rc, 2);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
