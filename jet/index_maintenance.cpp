#include "jet/index_maintenance.h"

#include "jet/error.h"
#include "jet/table.h"

namespace jet {

// Until index trees can be maintained, a table with indexes is refused before anything is
// written: an entry left out would corrupt the index for every other reader.
static void RefuseIndexed(const Table& table) {
  if (!table.def().real_indexes.empty()) {
    throw JetError("table '" + table.name() + "' has indexes, which this version cannot update yet");
  }
}

void IndexRowInserted(PageSet&, Table& table, RowId, const std::vector<Value>&) { RefuseIndexed(table); }
void IndexRowDeleted(PageSet&, Table& table, RowId, const std::vector<Value>&) { RefuseIndexed(table); }

}  // namespace jet
