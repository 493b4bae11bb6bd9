#include "jet/database.h"

#include <array>

#include "jet/names.h"
#include "jet/text.h"

namespace jet {

std::unique_ptr<Database> Database::Open(const std::string& path, bool read_only,
                                         platform::FileSystem& fs) {
  return Open(fs.OpenFile(path, read_only ? platform::OpenMode::kRead : platform::OpenMode::kReadWrite),
              read_only);
}

std::unique_ptr<Database> Database::Open(std::unique_ptr<platform::RandomAccessFile> file,
                                         bool read_only) {
  const std::string path = file->path();
  std::array<uint8_t, 0x20> head{};
  const uint64_t size = file->Size();
  if (size < head.size()) throw JetError(ErrorKind::kNotADatabase, "not a Jet database").InFile(path);
  file->ReadAt(0, head.data(), head.size());
  std::unique_ptr<Database> db(new Database());
  try {
    const JetVersion version = DetectVersion(head);
    db->format_ = &FormatFor(version);
    if (size < db->format_->page_size * 3ull) {
      throw JetError(ErrorKind::kNotADatabase, "not a Jet database (file shorter than three pages)");
    }
    db->pager_ = std::make_unique<Pager>(std::move(file), db->format_->page_size, !read_only);
    PageRef page0 = db->pager_->Read(0);
    db->header_ = ParseHeader(*page0);
  } catch (const JetError& e) {
    throw e.InFile(path);
  }
  db->read_only_ = read_only;
  db->ctx_.pager = db->pager_.get();
  db->ctx_.format = db->format_;
  db->ctx_.code_page = IsSupportedCodePage(db->header_.code_page) ? db->header_.code_page : 1252;
  return db;
}

std::unique_ptr<Table> Database::OpenCatalogue() {
  return std::make_unique<Table>(ctx_, "MSysObjects",
                                 ReadTableDef(*pager_, *format_, kCatalogueTableDefPage, ctx_.code_page));
}

const std::vector<CatalogueEntry>& Database::Catalogue() {
  if (!catalogue_read_) {
    std::unique_ptr<Table> t = OpenCatalogue();
    catalogue_ = ReadCatalogue(*t);
    catalogue_read_ = true;
  }
  return catalogue_;
}

std::vector<std::string> Database::TableNames() {
  std::vector<std::string> names;
  for (const CatalogueEntry& e : Catalogue()) {
    if (e.is_user_table()) names.push_back(e.name);
  }
  return names;
}

std::unique_ptr<Table> Database::OpenTable(std::string_view name) {
  const CatalogueEntry* found = nullptr;
  for (const CatalogueEntry& e : Catalogue()) {
    if (e.type != kObjectTypeTable) continue;
    if (e.name == name) { found = &e; break; }
    if (found == nullptr && NamesEqual(e.name, name)) found = &e;
  }
  if (found == nullptr) {
    throw JetError(ErrorKind::kTableNotFound, "table '" + std::string(name) + "' not found", {.table = std::string(name)});
  }
  return std::make_unique<Table>(ctx_, found->name,
                                 ReadTableDef(*pager_, *format_, found->table_page(), ctx_.code_page));
}

}  // namespace jet

