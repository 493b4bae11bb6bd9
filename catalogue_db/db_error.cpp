/*
 * Turns an exception into the text shown to users, choosing by its dynamic type. Engine errors go
 * to JetText, which words them by kind from the error's detail fields; file-system errors go to
 * the platform's Czech wording; anything else, DbError included, keeps its own message.
 */
#include "catalogue_db/db_error.h"

#include "platform/failure_reason.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace catalogue_db {
namespace {

// "FILE: text" when the file is known.
std::string InFile(const std::string& file, const std::string& text) {
  return file.empty() ? text : file + ": " + text;
}

std::string JetText(const jet::JetError& e) {
  const jet::ErrorDetail& d = e.detail();
  const std::string engine_text = e.what();
  // There is no default case: a kind without a case of its own drops out of the switch to the
  // general text below, as kOther does.
  switch (e.kind()) {
    case jet::ErrorKind::kNotADatabase:
      return InFile(d.file, "soubor není databáze Jet");
    case jet::ErrorKind::kUnsupportedFormat:
      return InFile(d.file, "soubor je databáze Access 2007 nebo novější (.accdb), kterou tento program nečte");
    case jet::ErrorKind::kTableNotFound:
      return platform::Format("tabulka '%s' neexistuje", d.table);
    case jet::ErrorKind::kColumnNotFound:
      return platform::Format("Pole '%s' nebylo nalezeno", d.column);
    case jet::ErrorKind::kValueDoesNotFit:
      return platform::Format("Pole '%s' (%s): hodnota %s se do něj nevejde", d.column, d.type, d.value);
    case jet::ErrorKind::kDamaged:
      // The kind alone doesn't say what is damaged, so the engine's text is added.
      return "soubor databáze je poškozený (" + engine_text + ")";
    case jet::ErrorKind::kLocked:
      return InFile(d.file, "databázi právě používá jiný program; zkuste to znovu, až ji zavře");
    case jet::ErrorKind::kReadOnly:
      return InFile(d.file, "databáze je otevřena jen pro čtení");
    case jet::ErrorKind::kDuplicateKey:
      return platform::Format("v tabulce '%s' už je záznam se stejným klíčem (%s)", d.table, d.column);
    case jet::ErrorKind::kForeignJournal:
      return platform::Format("deník %s nepatří k databázi v jejím nynějším stavu, nebo na jeho místě leží něco jiného; "
                              "žádný soubor nebyl změněn (%s)", d.value, engine_text);
    case jet::ErrorKind::kOther:
      break;
  }
  return "chyba databáze (" + engine_text + ")";
}

}  // namespace

std::string FailureText(const std::exception& e) {
  // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so the tests
  // can simply follow one another.
  if (const auto* jet_error = dynamic_cast<const jet::JetError*>(&e)) return JetText(*jet_error);
  if (const auto* fs_error = dynamic_cast<const platform::FsError*>(&e)) return platform::CzechFailureText(*fs_error);
  return e.what();
}

}  // namespace catalogue_db
