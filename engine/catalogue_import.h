// The import phase: every source row of the job's producer whose object file is found below the
// object folder becomes a target row, with a preview rendered into the bitmap tree and the
// object's measured size, x 1000, in "SIRKA", "HLOUBKA" and "VYSKA".
//
// Each row is processed inside its own guard: a failure (an unusable file name, a column the
// source lacks, a value the target refuses, a player failure, a refused post) becomes the error
// line "Při zpracování záznamu <SOUBOR> došlo k chybě: <message>", the pending target row is
// dropped, and the next row goes on unaffected. Reading "VYROBCE" or "SOUBOR" and moving between
// rows are outside the guard: their failures propagate.
//
// Autonumber columns of the target are not copied: the target gives each new row its own next
// number, so that a source's numbers cannot collide with the target's rows.
#pragma once

#include <cstdint>

#include "catalogue_db/catalogue_table.h"
#include "engine/progress_sink.h"
#include "engine/update_engine.h"
#include "player/object_player.h"
#include "platform/file_system.h"

namespace engine {

// Where an import's time went, for measurements.
struct ImportTimings {
  double search_seconds = 0;    // finding object files
  double render_seconds = 0;    // the player: load, render, measure
  double database_seconds = 0;  // filling and storing target rows
};

// search_fs: the file system the object searches list folders through (the engine's, or a
// ListingCache over it); every other file access uses the engine's.
void ImportCatalogue(UpdateEngine& engine, catalogue_db::CatalogueTable& source, catalogue_db::CatalogueTable& target,
                     player::ObjectPlayer& player, ProgressSink& sink, platform::FileSystem& search_fs,
                     ImportTimings* timings = nullptr);

// round(x * 1000) from the float in extended precision, ties to even. Throws for a value that is
// not finite or does not fit 64 bits.
int64_t ScaledExtent(float x);

}  // namespace engine
