// Storage over an .mdb file opened with the jet engine.
#pragma once

#include <memory>
#include <string>

#include "catalogue_db/storage.h"
#include "platform/file_system.h"

namespace catalogue_db {

// Opens path with jet::Database::Open; the engine's JetError passes through unchanged.
std::shared_ptr<Storage> OpenJetStorage(const std::string& path, bool read_only, platform::FileSystem& fs);

// An opener for CatalogueDb that uses fs.
StorageOpener JetStorageOpener(platform::FileSystem& fs);

}  // namespace catalogue_db
