// The failures a user of the catalogue meets carry a kind and the names involved, so that the
// tool can word them in its own language; the English message stays as mdbtool prints it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "jet/create.h"
#include "jet/database.h"
#include "jet/value_convert.h"
#include "tests/common/temp_dir.h"

namespace {

// One failure and what its JetError must carry. fail has to throw; check then gets the error's
// detail and the same temporary folder, so a case can compare a path with the one it wrote there.
struct KindCase {
  const char* name;
  std::function<void(const testing_support::TempDir&)> fail;
  jet::ErrorKind kind;
  std::function<void(const jet::ErrorDetail&, const testing_support::TempDir&)> check;
};

std::string WriteBytes(const testing_support::TempDir& dir, const std::string& name, const std::string& bytes) {
  return dir.Write(name, bytes);
}

std::string SavedDatabase(const testing_support::TempDir& dir) {
  auto db = jet::CreateDatabase();
  jet::TableSpec spec;
  spec.name = "Zidle";
  spec.columns.push_back({.name = "VYSKA", .type = jet::ColumnType::kByte});
  jet::CreateTable(*db, spec);
  const std::string path = dir / "katalog.mdb";
  jet::SaveDatabase(*db, path);
  return path;
}

// GoogleTest finds this through the argument's type and uses it to show a case in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ErrorKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ErrorKindTest, KindAndDetail) {
  const KindCase& c = GetParam();
  testing_support::TempDir dir;
  try {
    c.fail(dir);
    // FAIL records the failure and returns from the test instead of throwing, so the handler below
    // sees only what fail threw.
    FAIL() << "no failure";
  } catch (const jet::JetError& e) {
    EXPECT_EQ(e.kind(), c.kind) << e.what();
    c.check(e.detail(), dir);
  }
}

const KindCase kCases[] = {
    {"empty_file", [](auto& d) { jet::Database::Open(WriteBytes(d, "a.mdb", ""), true); },
     jet::ErrorKind::kNotADatabase, [](auto& e, auto& d) { EXPECT_EQ(e.file, d / "a.mdb"); }},
    {"text_file",
     [](auto& d) { jet::Database::Open(WriteBytes(d, "a.mdb", std::string(4096 * 3, 'x')), true); },
     jet::ErrorKind::kNotADatabase, [](auto& e, auto& d) { EXPECT_EQ(e.file, d / "a.mdb"); }},
    {"missing_table", [](auto& d) { jet::Database::Open(SavedDatabase(d), true)->OpenTable("Stoly"); },
     jet::ErrorKind::kTableNotFound, [](auto& e, auto&) { EXPECT_EQ(e.table, "Stoly"); }},
    {"value_does_not_fit",
     [](auto&) {
       jet::ColumnDef c;
       c.name = "VYSKA";
       c.type = jet::ColumnType::kByte;
       // A BYTE column holds 0 to 255, so 300 is refused, and the detail gives the value back as
       // the text "300".
       jet::ConvertInt64ForColumn(c, 300);
     },
     jet::ErrorKind::kValueDoesNotFit,
     [](auto& e, auto&) {
       EXPECT_EQ(e.column, "VYSKA");
       EXPECT_EQ(e.type, "BYTE");
       EXPECT_EQ(e.value, "300");
     }},
    {"damaged_page", [](auto&) { jet::ThrowPageError(7, "row offset out of range"); }, jet::ErrorKind::kDamaged,
     [](auto& e, auto&) { EXPECT_EQ(e.page, 7); }},
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// a name added to kCases must be both.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorKindTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ErrorKind, InFileKeepsKindAndNamesTheFileOnce) {
  const jet::JetError e(jet::ErrorKind::kTableNotFound, "table 'X' not found", {.table = "X"});
  // The first file named stays: the second InFile must not replace /a/b.mdb by /other.mdb. InFile
  // returns another error and leaves e without a file, so the last expectation starts from the
  // bare message again.
  const jet::JetError in = e.InFile("/a/b.mdb").InFile("/other.mdb");
  EXPECT_EQ(in.kind(), jet::ErrorKind::kTableNotFound);
  EXPECT_EQ(in.detail().file, "/a/b.mdb");
  EXPECT_EQ(in.detail().table, "X");
  EXPECT_STREQ(e.InFile("/a/b.mdb").what(), "/a/b.mdb: table 'X' not found");
}

}  // namespace
