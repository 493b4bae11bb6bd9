// mdbtool's exit codes and messages for the user's mistakes and for files it cannot read.
#include <sstream>

#include <gtest/gtest.h>

#include "tests/common/catalogue_tables.h"
#include "tests/common/temp_dir.h"
#include "tests/tools/write_support.h"

namespace {

using Result = testing_support::MdbtoolResult;
using testing_support::RunMdbtool;

// Runs mdbtool with wrong arguments, unreadable files and table names, and checks the exit code
// together with a fragment of the message. Failures must exit with 2 and explain themselves on
// standard error; the usage and file cases must also leave standard output empty, so that a
// message is not taken for data.
TEST(MdbtoolCommands, BadUsageAndUnreadableInputExitWith2AndSayWhy) {
  testing_support::TempDir tmp;
  const std::string text = tmp.Write("notes.txt", std::string(9000, 'n'));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "usage:"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"tables"}, "usage: mdbtool tables DB"},
      {{"export", "a.mdb"}, "usage: mdbtool export DB TABLE"},
      {{"tables", tmp / "missing.mdb"}, "missing.mdb"},
      {{"tables", text}, "not a Jet database"},
  };
  for (const Case& c : cases) {
    // The first case has no arguments, so args[0] may not be read for it.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const Result r = RunMdbtool(c.args);
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(MdbtoolCommands, MissingTableIsNamedAndTableNamesIgnoreCase) {
  testing_support::TempDir dir;
  const std::string db = testing_support::WriteCatalogueDatabase(dir / "Veru.mdb");
  const Result missing = RunMdbtool({"export", db, "Skrine"});
  EXPECT_EQ(missing.rc, 2);
  EXPECT_NE(missing.err.find("table 'Skrine' not found"), std::string::npos) << missing.err;
  // The lookup ignores case, but the schema must print the name as stored: asking for zidle
  // answers with Zidle.
  const Result folded = RunMdbtool({"schema", db, "zidle"});
  EXPECT_EQ(folded.rc, 0) << folded.err;
  EXPECT_NE(folded.out.find("\"name\": \"Zidle\""), std::string::npos);
}

}  // namespace
