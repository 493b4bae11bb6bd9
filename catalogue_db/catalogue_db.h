// A connection to one catalogue database.
//
// The connection string (connection_string.h) may be set only while disconnected; it is parsed
// at once, so a string this layer cannot use raises there. Connect opens the file named by its
// Data Source (a Windows-form path mapped to a host path first), read-only when its Mode says so;
// listing tables or opening a table connects implicitly. Disconnect lets the database go; a
// table still open keeps what it needs until it is closed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_db/storage.h"
#include "platform/file_system.h"
#include "platform/path_map.h"

namespace catalogue_db {

class CatalogueDb {
 public:
  // name: the component's name, as failures name it. opener: how files are opened (the jet
  // engine on the default file system unless given). mapper: how Windows-form paths become host
  // paths (the environment's drive map unless given).
  explicit CatalogueDb(std::string name, StorageOpener opener = {},
                       std::optional<platform::PathMapper> mapper = std::nullopt);

  const std::string& name() const { return name_; }

  // Throws DbError when connected or when the string is not usable.
  void SetConnectionString(const std::string& text);
  const std::string& connection_string() const { return connection_string_; }
  // The host path the connection opens.
  const std::string& path() const { return host_path_; }

  // Throws the engine's error when the file is missing or not a database.
  void Connect();
  void Disconnect();
  bool connected() const { return storage_ != nullptr; }
  // Makes every change so far durable (Storage::Flush); nothing to do when not connected.
  void Flush() {
    if (storage_) storage_->Flush();
  }
  // Storage::CommitDue and CommitIfDue; nothing is due when not connected.
  std::optional<std::chrono::steady_clock::time_point> CommitDue() const {
    return storage_ ? storage_->CommitDue() : std::nullopt;
  }
  void CommitIfDue() {
    if (storage_) storage_->CommitIfDue();
  }

  // User tables in catalogue order.
  std::vector<std::string> TableNames();
  // The open storage (connecting first).
  std::shared_ptr<Storage> storage();

 private:
  std::string name_;
  StorageOpener opener_;
  platform::PathMapper mapper_;
  std::string connection_string_;
  std::string host_path_;
  bool read_only_ = false;
  std::shared_ptr<Storage> storage_;
};

}  // namespace catalogue_db
