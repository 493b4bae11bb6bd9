// The folder-picture pass after the import: a folder of the object tree may have a picture of
// itself beside it (folder "Stoves/" has "Stoves.dir"); the bitmap tree keeps it as "Stoves.bmp"
// beside the mirrored folder. Every folder in the engine's DirList, first to last, has its
// picture copied there when it has one, replacing an older copy. A failed copy adds
// "Nepodařilo se zkopírovat soubor: <picture>" to the error log; nothing else is logged. A copy
// whose place lies outside the bitmap tree (through a link, or the object folder's own picture,
// whose place is beside the tree) is refused as a failed copy, and no folder is made for it.
//
// With threads > 1, on a file system that can copy side by side, that many threads make the
// copies while the pass goes on; pass it only when the object tree and the bitmap tree do not
// overlap. The files, the counts, the report and the error log are those of the copies made one
// after another.
//
// A stop signal ends the pass between two pictures, and at its end (run_interruption.h).
#pragma once

#include "engine/update_engine.h"

namespace engine {

void CopyDirPictures(UpdateEngine& engine, unsigned threads = 1);

}  // namespace engine
