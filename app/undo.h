// UpdateDatabase --undo APP_EXE: gives the catalogue of that application back the state its
// newest backed-up run found (engine/catalogue_backup_undo.h), from the backups in the folder that
// UPDATE_DATABASE_BACKUP names, else the default one (engine/catalogue_backup_keep.h). What it did,
// or why it refused, goes to err. It first removes what runs of that catalogue that are gone left
// of their own files (engine/run_leftovers.h).
//
// UpdateDatabase --backups APP_EXE: lists that catalogue's backups, newest first, on out.
//
// Exit codes: 0 restored (listed); 2 refused with nothing changed (no settings file, nothing to
// undo, a damaged backup, a database changed since the run); 3 the restore failed part way (the
// message says where; the next --undo finishes it).
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "platform/file_system.h"
#include "platform/path_map.h"

namespace app {

inline constexpr char kUndoOption[] = "--undo";
inline constexpr char kUndoUsage[] = "Použití: UpdateDatabase --undo APLIKACE (viz UpdateDatabase --help)";
inline constexpr char kBackupsOption[] = "--backups";
inline constexpr char kBackupsUsage[] = "Použití: UpdateDatabase --backups APLIKACE (viz UpdateDatabase --help)";

// env names a variable's value, nullptr when unset.
int RunUndo(const std::string& app_exe, platform::FileSystem& fs, const platform::PathMapper& paths, std::ostream& err,
            const std::function<const char*(const char*)>& env);
int ListBackups(const std::string& app_exe, platform::FileSystem& fs, const platform::PathMapper& paths, std::ostream& out,
                std::ostream& err, const std::function<const char*(const char*)>& env);

}  // namespace app
