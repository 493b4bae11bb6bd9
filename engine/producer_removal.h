// The removal phase of an update-producer run: the producer's rows of the open target table are
// deleted, each with its preview below bitmap_root (a preview that is missing or cannot be
// deleted is passed over silently), then bitmap folders the deletions emptied are removed.
//
// The search stays inside the bitmap tree: a link whose target lies outside it is not followed
// (the producer's folder included), and folders reached through a link are never removed, nor
// their pictures deleted. Read-only previews and pictures are refused by the file system as on
// Windows: a preview stays silently, a picture's failed delete is logged.
//
// A row whose "SOUBOR" cannot be a file name (bitmap_tree.h) is deleted without searching for a
// preview, and logged as a failed row; so is every row when the producer, which names the folder
// searched, could reach outside the bitmap tree (the GROUPS table searches a fixed folder). A row that cannot be deleted, or a missing "VYROBCE" or
// "SOUBOR" column, propagates: rows deleted before it stay deleted. A stop signal ends the phase
// between two rows (run_interruption.h), once the folders emptied so far are removed.
//
// With index_tree the tree below bitmap_root is listed once and the previews are looked up in an
// ObjectIndex of it, unless it holds a link to a folder; the outcome is the same as searching the
// tree for each row, which a preview deleted by an earlier row of the same name still does.
#pragma once

#include <string>

#include "catalogue_db/catalogue_table.h"
#include "engine/progress_sink.h"
#include "engine/update_engine.h"

namespace engine {

void RemoveProducer(UpdateEngine& engine, catalogue_db::CatalogueTable& target, const std::string& bitmap_root,
                    ProgressSink& sink, bool index_tree = true);

// For each DirList folder, first to last, that holds nothing visible: removes it ("Nepodařilo
// se smazat adresář: <folder>" when that fails), then, either way, deletes its picture beside it,
// the folder's path without its '/' + ".bmp" ("Nepodařilo se smazat soubor: <file>" when that
// fails). A folder left holding only a subfolder removed in the same pass stays.
void RemoveEmptyDirs(UpdateEngine& engine);

}  // namespace engine
