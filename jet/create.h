// New databases and new tables.
//
// CreateDatabase builds an empty Jet 4 (Access 2000-2003) database in memory: the header, the
// map of free pages, the system tables MSysObjects, MSysACEs, MSysQueries and MSysRelationships
// and the catalogue's rows for the containers and system tables. CreateTable adds a user table
// with its columns and index definitions (each index an empty tree) and its catalogue row, as
// one operation (its pages laid out by table_layout.h). SaveDatabase (save_database.cpp) writes a
// database's pages to a file, replacing it as a whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/table_spec.h"
#include "platform/storage.h"

namespace jet {

// A new, empty database held in memory, open for writing (its path() is `name`).
std::unique_ptr<Database> CreateDatabase(const std::string& name = "new.mdb");

// Adds the table. Throws JetError, with nothing stored, for a definition Access would refuse
// (no columns, a name used twice, a text size out of range, an index on a missing column) or
// when the catalogue cannot take its row.
void CreateTable(Database& db, const TableSpec& table_spec);

// Writes every page of db to path, replacing the file as a whole (ReplaceDatabaseFile: under the
// old file's lock, refused while a hot journal lies beside it; a failure leaves the old one).
void SaveDatabase(Database& db, const std::string& path,
                  platform::Storage& fs = platform::DefaultStorage());

}  // namespace jet
