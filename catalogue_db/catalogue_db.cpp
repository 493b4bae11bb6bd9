/*
 * Turns a connection string into a host path and a read-only flag, and hands both to the opener
 * when the storage is first needed. TableNames goes through storage(), which connects on demand,
 * so a usable string must be set before either is called.
 */
#include "catalogue_db/catalogue_db.h"

#include <utility>

#include "catalogue_db/connection_string.h"
#include "catalogue_db/db_error.h"
#include "catalogue_db/jet_storage.h"

namespace catalogue_db {

CatalogueDb::CatalogueDb(std::string name, StorageOpener opener, std::optional<platform::PathMapper> mapper)
    : name_(std::move(name)),
      opener_(opener ? std::move(opener) : JetStorageOpener(platform::DefaultFileSystem())),
      mapper_(mapper ? std::move(*mapper) : platform::PathMapper::FromEnvironment(platform::ExecutableDir())) {}

void CatalogueDb::SetConnectionString(const std::string& text) {
  if (connected()) throw DbError(name_ + ": připojovací řetězec nelze změnit, dokud je připojení otevřené");
  // Parsed before any member is assigned, so a string that fails to parse leaves the earlier
  // settings in force.
  const ConnectionSettings settings = ParseConnectionString(text);
  connection_string_ = text;
  host_path_ = mapper_.ToHost(settings.data_source);
  read_only_ = settings.read_only;
}

void CatalogueDb::Connect() {
  if (connected()) return;
  if (connection_string_.empty()) throw DbError(name_ + ": není zadán připojovací řetězec");
  storage_ = opener_(host_path_, read_only_);
}

void CatalogueDb::Disconnect() { storage_.reset(); }

std::vector<std::string> CatalogueDb::TableNames() { return storage()->TableNames(); }

std::shared_ptr<Storage> CatalogueDb::storage() {
  Connect();
  return storage_;
}

}  // namespace catalogue_db
