// Storage over an .mdb file opened with the jet engine.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "catalogue_db/storage.h"
#include "platform/file_system.h"

namespace catalogue_db {

// How the changes made through a storage are grouped into transactions: a group is committed
// once it holds `changes` changes or is `age` old, whichever comes first. A commit costs four
// syncs of the disk, tens of rows' worth of work, while each change stays whole through the
// transaction it joins.
struct CommitGroups {
  int changes = 1000;
  std::chrono::milliseconds age{200};
};

// Opens path with jet::Database::Open; the engine's JetError passes through unchanged.
std::shared_ptr<Storage> OpenJetStorage(const std::string& path, bool read_only, platform::FileSystem& fs,
                                        CommitGroups groups = {});

// An opener for CatalogueDb that uses fs.
StorageOpener JetStorageOpener(platform::FileSystem& fs, CommitGroups groups = {});

}  // namespace catalogue_db
