// What the tool's users read for a failure: the engine's English kinds worded in Czech.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "catalogue_db/db_error.h"
#include "jet/error.h"
#include "platform/file_system.h"

namespace {

// One row of the table: fail has to throw, and text is the whole wording expected back, compared
// exactly. The name ends up in a test name, so it must be unique in the table and use just
// letters, digits and underscores.
struct TextCase {
  const char* name;
  std::function<void()> fail;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase; without it a failing case would be shown as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class FailureTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FailureTextTest, Czech) {
  try {
    GetParam().fail();
    // A fail that returns normally would otherwise pass with nothing compared.
    FAIL() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_EQ(catalogue_db::FailureText(e), GetParam().text) << e.what();
  }
}

using jet::ErrorKind;
using jet::JetError;

// The English message shows up in the expected text just for damaged, foreign_journal and other;
// the other JetError rows are worded from the kind and the fields. InFile puts the path and a
// colon in front, and a DbError comes back unchanged.
const TextCase kCases[] = {
    {"table_not_found", [] { throw JetError(ErrorKind::kTableNotFound, "table 'X' not found", {.table = "X"}); },
     "tabulka 'X' neexistuje"},
    {"not_a_database",
     [] { throw JetError(ErrorKind::kNotADatabase, "not a Jet database (header too short)").InFile("/c/Veru.mdb"); },
     "/c/Veru.mdb: soubor není databáze Jet"},
    {"accdb", [] { throw JetError(ErrorKind::kUnsupportedFormat, "an Access 2007 ...").InFile("/c/a.accdb"); },
     "/c/a.accdb: soubor je databáze Access 2007 nebo novější (.accdb), kterou tento program nečte"},
    {"column_not_found",
     [] { throw JetError(ErrorKind::kColumnNotFound, "column 'VYROBCE' not found", {.column = "VYROBCE"}); },
     "Pole 'VYROBCE' nebylo nalezeno"},
    {"value_does_not_fit",
     [] {
       // Column, type and value reach the Czech sentence; the range does not.
       throw JetError(ErrorKind::kValueDoesNotFit, "value 300 does not fit column 'V' (BYTE, 0 to 255)",
                      {.column = "V", .type = "BYTE", .value = "300", .range = "0 to 255"});
     },
     "Pole 'V' (BYTE): hodnota 300 se do něj nevejde"},
    {"damaged", [] { jet::ThrowPageError(12, "row offset out of range"); },
     "soubor databáze je poškozený (page 12: row offset out of range)"},
    {"locked", [] { throw JetError(ErrorKind::kLocked, "locked by another writer").InFile("/c/Veru.mdb"); },
     "/c/Veru.mdb: databázi právě používá jiný program; zkuste to znovu, až ji zavře"},
    {"duplicate_key",
     [] { throw JetError(ErrorKind::kDuplicateKey, "duplicate key ...", {.table = "Zidle", .column = "SOUBOR"}); },
     "v tabulce 'Zidle' už je záznam se stejným klíčem (SOUBOR)"},
    {"foreign_journal",
     [] {
       // Here the file is set as a field, yet the text does not start with it: the journal's path
       // comes from value, and the bracketed English names both files.
       throw JetError(ErrorKind::kForeignJournal, "/c/Veru.mdb-journal does not belong to /c/Veru.mdb as it is now",
                      {.file = "/c/Veru.mdb", .value = "/c/Veru.mdb-journal"});
     },
     "deník /c/Veru.mdb-journal nepatří k databázi v jejím nynějším stavu, nebo na jeho místě leží něco jiného; žádný "
     "soubor nebyl změněn (/c/Veru.mdb-journal does not belong to /c/Veru.mdb as it is now)"},
    {"other", [] { throw JetError("something new"); }, "chyba databáze (something new)"},
    {"missing_file", [] { throw platform::FsError::FromErrno(ENOENT, "/c/Veru.mdb"); },
     "/c/Veru.mdb: soubor nebo složka neexistuje"},
    {"own_message", [] { throw catalogue_db::DbError("TableNew: tabulka není otevřená"); },
     "TableNew: tabulka není otevřená"},
};

// Names each instance after its row, as in Cases/FailureTextTest.Czech/locked, instead of by
// index.
INSTANTIATE_TEST_SUITE_P(Cases, FailureTextTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
