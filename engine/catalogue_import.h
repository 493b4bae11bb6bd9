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
// The rows are read ahead of their storing: each producer row's object file is searched, its
// values read and, with a pool of player workers, its preview started while earlier rows are still
// being stored. A failure met while reading ahead is raised when the row it belongs to has its
// turn, so what the log, the target and the progress show is what a row-by-row run shows.
//
// Autonumber columns of the target are not copied: the target gives each new row its own next
// number, so that a source's numbers cannot collide with the target's rows.
#pragma once

#include <cstdint>

#include "catalogue_db/catalogue_table.h"
#include "engine/object_index.h"
#include "engine/progress_sink.h"
#include "engine/update_engine.h"
#include "player/object_player.h"
#include "player/preview_pool.h"
#include "platform/file_system.h"

namespace engine {

// Where an import's time went, for measurements.
struct ImportTimings {
  double index_seconds = 0;     // indexing the object tree
  double search_seconds = 0;    // finding object files
  double render_seconds = 0;    // the player: load, render, measure
  double database_seconds = 0;  // filling and storing target rows
};

// index: answers the object searches when given (its root is the job's object folder); else each
// search walks the tree. pool: makes the previews and extents of rows planned ahead when given;
// else player is called row by row. Either way every row is stored, logged, counted and its
// preview written in source order, on the calling thread, with the same outcome.
void ImportCatalogue(UpdateEngine& engine, catalogue_db::CatalogueTable& source, catalogue_db::CatalogueTable& target,
                     player::ObjectPlayer& player, ProgressSink& sink, const ObjectIndex* index,
                     player::PreviewPool* pool, ImportTimings* timings = nullptr);

// round(x * 1000) from the float in extended precision, ties to even. Throws for a value that is
// not finite or does not fit 64 bits.
int64_t ScaledExtent(float x);

}  // namespace engine
