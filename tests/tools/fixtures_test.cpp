// Every database in the shared fixtures, read through mdbtool and compared value for value with
// what an independent reader read from it (the *.expected folders beside each file).
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/tools/write_support.h"
#include "tools/mdbtool/json.h"

namespace fs = std::filesystem;
using mdbtool::Json;

namespace {

// Walks folders of databases and compares mdbtool's tables, schema and export output with the
// expectation files beside each one. CheckFolder takes the table list from mdbtool itself, after
// comparing it with tables.txt, and CheckTable then compares the schema as a whole and the rows
// one by one. SameValue decides when two values match, using the column types of the expected
// schema.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Runs mdbtool; fails the test on a non-zero exit.
std::string Mdbtool(const std::vector<std::string>& args) {
  const testing_support::MdbtoolResult r = testing_support::RunMdbtool(args);
  // The message reads args[1], so callers must pass at least a command and a database.
  EXPECT_EQ(r.rc, 0) << args[0] << " " << args[1] << (args.size() > 2 ? " " + args[2] : "") << ": " << r.err;
  return r.out;
}

// Seconds since midnight of "yyyy-MM-ddTHH:mm:ss[.f...]", the date part kept separately.
bool SameDateTime(const std::string& a, const std::string& b) {
  // The 19 characters of "yyyy-MM-ddTHH:mm:ss" must match exactly; only the fraction after them
  // gets a tolerance.
  if (a.size() < 19 || b.size() < 19 || a.compare(0, 19, b, 0, 19) != 0) return false;
  auto fraction = [](const std::string& s) { return s.size() > 19 ? std::stod("0" + s.substr(19)) : 0.0; };
  // Lets fractions differ by one millisecond: .123 matches .124 but not .125.
  return std::fabs(fraction(a) - fraction(b)) < 0.0011;
}

bool SameValue(const Json& got, const Json& want, const std::string& type) {
  if (want.kind() == Json::Kind::kNumber && got.kind() == Json::Kind::kNumber) {
    // Two decimal texts of one single-precision value can differ as doubles: 0.1 and
    // 0.10000000149011612 are equal only once both are narrowed to float.
    if (type == "FLOAT") return static_cast<float>(got.number()) == static_cast<float>(want.number());
    return got.number() == want.number();
  }
  // Different kinds never match, so a null is not accepted where an empty string is expected.
  if (got.kind() != want.kind()) return false;
  switch (want.kind()) {
    case Json::Kind::kNull: return true;
    case Json::Kind::kBool: return got.boolean() == want.boolean();
    case Json::Kind::kString:
      if (type == "SHORT_DATE_TIME") return SameDateTime(got.string(), want.string());
      return got.string() == want.string();
    // Arrays and objects are compared by their written text; two numbers have already returned
    // above.
    default: return got.Dump() == want.Dump();
  }
}

void CheckTable(const std::string& db, const std::string& table, const fs::path& expected) {
  SCOPED_TRACE(db + " " + table);
  const Json want_schema = mdbtool::ParseJson(testing_support::ReadFileBytes(expected / (table + ".schema.json")));
  const Json got_schema = mdbtool::ParseJson(Mdbtool({"schema", db, table}));
  // Members compared as documents: the same names, values and order.
  EXPECT_EQ(got_schema.Dump(), want_schema.Dump());

  std::map<std::string, std::string> types;
  for (const Json& c : want_schema.Find("columns")->array()) {
    types[c.Find("name")->string()] = c.Find("type")->string();
  }
  const std::vector<std::string> want_rows = Lines(testing_support::ReadFileBytes(expected / (table + ".jsonl")));
  const std::vector<std::string> got_rows = Lines(Mdbtool({"export", db, table}));
  // Rows are paired by position, so both sides must list them in the same order. A differing count
  // ends this table's check, and CheckFolder goes on to the next table.
  ASSERT_EQ(got_rows.size(), want_rows.size());
  int reported = 0;
  // The limit of five is tested between rows, so a row with many wrong columns still has all of
  // them reported.
  for (size_t i = 0; i < want_rows.size() && reported < 5; ++i) {
    const Json got = mdbtool::ParseJson(got_rows[i]);
    const Json want = mdbtool::ParseJson(want_rows[i]);
    // Equal member counts keep got.members()[k] in range in the loop below.
    ASSERT_EQ(got.members().size(), want.members().size()) << "row " << i;
    for (size_t k = 0; k < want.members().size(); ++k) {
      const auto& [name, value] = want.members()[k];
      EXPECT_EQ(got.members()[k].first, name) << "row " << i;
      if (!SameValue(got.members()[k].second, value, types[name])) {
        ADD_FAILURE() << "row " << i << " column " << name << ": got "
                      << got.members()[k].second.Dump() << ", want " << value.Dump();
        ++reported;
      }
    }
  }
}

void CheckFolder(const fs::path& folder) {
  std::vector<fs::path> dbs;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".mdb") dbs.push_back(e.path());
  }
  // directory_iterator gives no fixed order; sorting makes the failure output comparable between
  // runs.
  std::sort(dbs.begin(), dbs.end());
  // Without this, a folder holding no databases would pass without a single comparison.
  ASSERT_FALSE(dbs.empty()) << folder;
  for (const fs::path& db : dbs) {
    fs::path expected = db;
    // The expectations for Veru.mdb are in the folder Veru.expected.
    expected.replace_extension(".expected");
    const std::string tables = Mdbtool({"tables", db.string()});
    EXPECT_EQ(tables, testing_support::ReadFileBytes(expected / "tables.txt")) << db;
    for (const std::string& table : Lines(tables)) CheckTable(db.string(), table, expected);
  }
}

TEST(MdbtoolFixtures, Jet4FilesReadAsTheIndependentReaderReadsThem) {
  UPDB_REQUIRE_FIXTURES(dir);
  CheckFolder(dir / "access" / "V2000");
}

TEST(MdbtoolFixtures, Jet3FilesReadAsTheIndependentReaderReadsThem) {
  UPDB_REQUIRE_FIXTURES(dir);
  CheckFolder(dir / "access" / "V1997");
}

TEST(MdbtoolFixtures, CatalogueFilesReadAsTheIndependentReaderReadsThem) {
  UPDB_REQUIRE_FIXTURES(dir);
  CheckFolder(dir / "catalogue");
}

}  // namespace
