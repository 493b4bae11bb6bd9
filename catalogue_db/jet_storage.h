// Storage over an .mdb file opened with the jet engine.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "catalogue_db/storage.h"
#include "platform/storage.h"

namespace catalogue_db {

// How the changes made through a storage are grouped into transactions: a group is committed
// once it holds `changes` changes or is `age` old, whichever comes first. A commit costs four
// syncs of the disk (10 to 40 ms on a busy disk, the work of hundreds of rows, which a run cannot
// hide behind its player workers), while each change stays whole through the transaction it
// joins; a crash loses at most the open group.
struct CommitGroups {
  int changes = 5000;
  std::chrono::milliseconds age{1000};
};

// Opens path with jet::Database::Open; the engine's JetError passes through unchanged.
std::shared_ptr<Storage> OpenJetStorage(const std::string& path, bool read_only, platform::Storage& fs,
                                        CommitGroups groups = {});

// An opener for CatalogueDb that uses fs.
StorageOpener JetStorageOpener(platform::Storage& fs, CommitGroups groups = {});

}  // namespace catalogue_db
