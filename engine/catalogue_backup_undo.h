// Undoing a backed-up run: the catalogue goes back to the state the backup found.
//
// The undo takes the database's writer's lock first and holds it throughout, so no writer meets
// it half done. It picks the newest backup of the catalogue not yet undone and checks it,
// touching nothing when it refuses: the record is damaged, a saved file or the database's copy
// is missing or changed, or the database is not the one the run left (someone changed it since).
// A run that was killed or lost power has no end in its record: its database is taken as it
// is, the journal of its last unfinished commit rolled back first.
//
// Then the record gets "undo-begun", synced, and every step follows from the record alone and
// may be taken again: removed folders are made, saved files are put back (by name, as they
// were), created files are deleted, created folders removed when empty, the folders synced, the
// database replaced durably by its copy, and "undone" ends the record. An undo that was stopped
// is finished by the next one from its start, without the checks; until then every run of the
// catalogue refuses (catalogue_backup_keep.h: UnfinishedUndo).
#pragma once

#include <string>

#include "platform/file_system.h"

namespace engine {

// Undoes the newest run recorded in catalogue_folder (catalogue_backup_keep.h) for the catalogue
// whose database is database; returns what was restored, for the user. Throws BackupError when
// it refuses or nothing is left to undo, and other errors when a step fails (the next undo
// finishes it).
std::string UndoLastRun(platform::FileSystem& fs, const std::string& catalogue_folder, const std::string& database);

}  // namespace engine
