/*
 * Finds the needed columns by name once, then walks the rows with a cursor and decodes those
 * fields into plain entries.
 */
#include "jet/catalogue.h"

#include <variant>

namespace jet {
namespace {

int Require(const Table& t, const char* name) {
  const int i = t.FindColumn(name);
  if (i < 0) throw JetError(std::string("system catalogue lacks its column ") + name);
  return i;
}

template <typename T>
T Get(const Value& v, T fallback) {
  // The match is on the exact type held: an int16_t value asked for as int32_t gives the fallback,
  // not a converted number or an error.
  if (const T* p = std::get_if<T>(&v)) return *p;
  return fallback;
}

}  // namespace

std::vector<CatalogueEntry> ReadCatalogue(Table& t) {
  const int id = Require(t, "Id");
  const int parent = Require(t, "ParentId");
  const int name = Require(t, "Name");
  const int type = Require(t, "Type");
  const int flags = Require(t, "Flags");
  std::vector<CatalogueEntry> out;
  Cursor c(t);
  for (bool ok = c.First(); ok; ok = c.Next()) {
    // Only the five columns are decoded: the catalogue's long values are not needed here.
    const auto& fields = c.fields();
    const auto& cols = t.columns();
    auto value = [&](int i) { return t.Decode(cols[static_cast<size_t>(i)], fields[static_cast<size_t>(i)]); };
    CatalogueEntry e;
    e.id = Get<int32_t>(value(id), 0);
    e.parent_id = Get<int32_t>(value(parent), 0);
    e.name = Get<std::string>(value(name), std::string());
    e.type = Get<int16_t>(value(type), 0);
    // The column is read as signed, and the cast keeps its bits: -2147483646 becomes 0x80000002,
    // which the kObjectSystemFlags mask can test.
    e.flags = static_cast<uint32_t>(Get<int32_t>(value(flags), 0));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace jet
