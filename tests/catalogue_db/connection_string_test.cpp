/*
 * Pins the text BuildConnectionString makes for a database path and what ParseConnectionString
 * reads back from such text. One test compares the built string whole, one passes built strings to
 * the parser so that the path must survive the round trip, and a table holds hand-written strings,
 * including those that must raise DbError.
 */
#include "catalogue_db/connection_string.h"

#include <gtest/gtest.h>

#include "catalogue_db/db_error.h"

namespace catalogue_db {
namespace {

TEST(ConnectionString, BuildsTheNineteenPairsInOrder) {
  // Compared as one string, so the order, spelling and spacing of the pairs all count. A plain
  // path stands without quotes, an empty value is written as a pair of quotes, and no semicolon
  // follows the last pair.
  EXPECT_EQ(BuildConnectionString("/data/Veru.mdb"),
            "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=/data/Veru.mdb;Mode=ReadWrite;"
            "Extended Properties=\"\";Persist Security Info=False;Jet OLEDB:System database=\"\";"
            "Jet OLEDB:Registry Path=\"\";Jet OLEDB:Database Password=\"\";Jet OLEDB:Engine Type=5;"
            "Jet OLEDB:Database Locking Mode=1;Jet OLEDB:Global Partial Bulk Ops=2;"
            "Jet OLEDB:Global Bulk Transactions=1;Jet OLEDB:New Database Password=\"\";"
            "Jet OLEDB:Create System Database=False;Jet OLEDB:Encrypt Database=False;"
            "Jet OLEDB:Don't Copy Locale on Compact=False;Jet OLEDB:Compact Without Replica Repair=False;"
            "Jet OLEDB:SFP=False");
}

TEST(ConnectionString, ParsesWhatItBuilds) {
  // Paths that break if written bare: a semicolon would end the pair early, a quote would open a
  // quoted value, and the parser drops spaces around an unquoted value, which would lose those in
  // " /lead.mdb" and "/trail.mdb ".
  for (const char* path : {"/data/Veru.mdb", "C:\\Program Files\\VELORIN\\Data\\Veru.mdb", "/a b/x;y.mdb",
                           "\"quoted\".mdb", "/Čerpadla/nová.mdb", " /lead.mdb", "/trail.mdb "}) {
    const ConnectionSettings s = ParseConnectionString(BuildConnectionString(path));
    EXPECT_EQ(s.data_source, path);
    EXPECT_FALSE(s.read_only) << path;
  }
}

TEST(ConnectionString, ParseCases) {
  struct Case {
    const char* text;
    const char* source;  // nullptr: must fail
    bool read_only;
  };
  // Keys and the provider match in any letter case. Quotes of either kind may enclose a value, and
  // a doubled quote inside stands for one, so "a""b" gives a"b. Mode=1 means the same as Read.
  const Case cases[] = {
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x.mdb", "/x.mdb", false},
      {" provider = microsoft.jet.oledb.4.0 ; DATA SOURCE = /x.mdb ;", "/x.mdb", false},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source='/a;b.mdb';Mode=Read", "/a;b.mdb", true},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x.mdb;Mode=Read|Share Deny None", "/x.mdb", true},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x.mdb;Mode=Share Deny Write|ReadWrite", "/x.mdb", false},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x.mdb;Mode=1", "/x.mdb", true},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"a\"\"b\"", "a\"b", false},
      {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/x.mdb", nullptr, false},
      {"Data Source=/x.mdb", nullptr, false},
      {"Provider=Microsoft.Jet.OLEDB.4.0", nullptr, false},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=", nullptr, false},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/x.mdb", nullptr, false},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x.mdb;junk", nullptr, false},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x.mdb;Mode=Sometimes", nullptr, false},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x.mdb;Mode=99999999999999999999", nullptr, false},
  };
  for (const Case& c : cases) {
    // A null source selects the throwing branch, where read_only plays no part.
    if (c.source) {
      const ConnectionSettings s = ParseConnectionString(c.text);
      EXPECT_EQ(s.data_source, c.source) << c.text;
      EXPECT_EQ(s.read_only, c.read_only) << c.text;
    } else {
      EXPECT_THROW(ParseConnectionString(c.text), DbError) << c.text;
    }
  }
}

}  // namespace
}  // namespace catalogue_db
