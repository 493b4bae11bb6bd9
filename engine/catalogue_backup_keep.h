// Where a catalogue's backups live and how many stay.
//
// The backups of one catalogue are the folders ROOT/<database's name>-<hash of its real path>/
// <time stamp>/ (catalogue_backup_record.h), so that every spelling of a path naming the same
// database finds the same ones and no other catalogue's are read. ROOT is the folder that
// UPDATE_DATABASE_BACKUP names, by default $XDG_STATE_HOME/updatedatabase/backups/
// (~/.local/state/… when that is unset). The five newest of a catalogue stay.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace engine {

inline constexpr int kKeptBackups = 5;

// The default root (ending with '/'), "" when neither XDG_STATE_HOME nor HOME gives one.
std::string DefaultBackupRoot(const std::function<const char*(const char*)>& env);

// root's folder (ending with '/') for the catalogue whose database is at database (which must
// exist). Throws platform::FsError.
std::string CatalogueBackupFolder(platform::FileSystem& fs, const std::string& root, const std::string& database);

// The backups in a catalogue's folder, oldest first, each ending with '/'; none when the folder
// is missing.
std::vector<std::string> BackupFolders(platform::FileSystem& fs, const std::string& catalogue_folder);

// Drops the oldest backups beyond the newest kKeptBackups; one whose undo was begun and not ended
// stays.
void DropOldBackups(platform::FileSystem& fs, const std::string& catalogue_folder);

// The backup of the catalogue folder whose undo was begun and not ended, if any.
std::optional<std::string> UnfinishedUndo(platform::FileSystem& fs, const std::string& catalogue_folder);

// The table UpdateDatabase --backups prints: one line per backup, newest first.
std::string BackupTable(platform::FileSystem& fs, const std::string& catalogue_folder);

// Removes folder and everything in it (links as links, never followed).
void RemoveBackupTree(platform::FileSystem& fs, const std::string& folder);

}  // namespace engine
