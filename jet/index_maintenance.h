// The single place where a row change reaches a table's indexes.
//
// The table writer calls these once per appended or deleted row, with the PageSet of that
// operation, after the row itself has been staged and before the PageSet is committed. They stage
// every index page they change (and the table definition, when an index root or entry count
// changes) in the same PageSet, so the row and its index entries are written together or not at
// all. They throw JetError to refuse the change (a duplicate key in a unique or primary-key index,
// null in a required index, text whose key encoding is unknown, an unsupported sort order); the
// writer then discards the PageSet and the file stays as it was.
#pragma once

#include <vector>

#include "jet/pager.h"
#include "jet/row.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

class Table;

// values: one per column of table.def().columns, in definition order. row: where the row's
// slot is (what its index entries point at).
void IndexRowInserted(PageSet& pages, Table& table, RowId row, const std::vector<Value>& values);
void IndexRowDeleted(PageSet& pages, Table& table, RowId row, const std::vector<Value>& values);

}  // namespace jet
