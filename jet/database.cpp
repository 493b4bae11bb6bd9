/*
 * Opens a Jet file by path or from a handle and hands out its tables. Both ways take the page size
 * from the version in the file's first bytes, then meet in FromPager, which parses page 0 and
 * fills ctx_, the context each Table is built on. The catalogue is read at first need and kept in
 * catalogue_, where table names are looked up. RequireSoundForWriting checks what a write relies
 * on and remembers what passed for one pager generation.
 */
#include "jet/database.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "jet/journal.h"
#include "jet/names.h"
#include "jet/check.h"
#include "jet/text.h"

namespace jet {
namespace {

// The header's version, which gives the page size; the file must hold at least three pages.
const Format& FormatOf(platform::RandomAccessFile& file, const std::string& path) {
  std::array<uint8_t, 0x20> head{};
  const uint64_t size = file.Size();
  if (size < head.size()) throw JetError(ErrorKind::kNotADatabase, "not a Jet database").InFile(path);
  file.ReadAt(0, head.data(), head.size());
  try {
    const Format& format = FormatFor(DetectVersion(head));
    // The ull suffix makes the product 64-bit like size. Jet 4 needs 3 * 4096 = 12288 bytes, Jet 3
    // needs 6144.
    if (size < format.page_size * 3ull) {
      throw JetError(ErrorKind::kNotADatabase, "not a Jet database (file shorter than three pages)");
    }
    return format;
  } catch (const JetError& e) {
    throw e.InFile(path);
  }
}

}  // namespace

std::unique_ptr<Database> Database::Open(const std::string& path, bool read_only,
                                         platform::Storage& fs, const OpenOptions& options) {
  const auto page_size_of = [&path](platform::RandomAccessFile& file) { return FormatOf(file, path).page_size; };
  return FromPager(Pager::Open(fs, path, !read_only, page_size_of, PagerOptions{.lock_wait_ms = options.lock_wait_ms}),
                   read_only);
}

std::unique_ptr<Database> Database::Open(std::unique_ptr<platform::RandomAccessFile> file,
                                         bool read_only) {
  // Read before std::move gives the file away; inside one call the order of the arguments would
  // not be fixed.
  const uint32_t page_size = FormatOf(*file, file->path()).page_size;
  return FromPager(std::make_unique<Pager>(std::move(file), page_size, !read_only), read_only);
}

std::unique_ptr<Database> Database::FromPager(std::unique_ptr<Pager> pager, bool read_only) {
  const std::string path = pager->path();
  std::unique_ptr<Database> db(new Database());
  db->pager_ = std::move(pager);
  try {
    PageRef page0 = db->pager_->Read(0);
    db->header_ = ParseHeader(*page0);
    db->format_ = &FormatFor(db->header_.version);
    db->allocator_ = std::make_unique<PageAllocator>(*db->pager_, *db->format_);
  } catch (const JetError& e) {
    throw e.InFile(path);
  }
  db->read_only_ = read_only;
  // ctx_ points into this Database object, so the object must stay at one address; returning the
  // unique_ptr moves only the pointer.
  db->ctx_.pager = db->pager_.get();
  db->ctx_.format = db->format_;
  db->ctx_.code_page = IsSupportedCodePage(db->header_.code_page) ? db->header_.code_page : 1252;
  db->ctx_.index_views = &db->index_views_;
  db->ctx_.allocator = db->allocator_.get();
  return db;
}

void Database::RequireSoundForWriting(const std::string& table) {
  if (sound_generation_ != pager_->generation()) {
    sound_.clear();
    sound_generation_ = pager_->generation();
  }
  // What one write was found to rely on soundly stays so: writes never add a fault.
  const std::string key = FoldName(table);
  if (sound_.count(key) != 0) return;
  // After a pass for table A, sound_ also holds "", so a check of table B in the same generation
  // runs with table_alone true.
  const std::vector<CheckError> faults = CheckForWriting(*this, table, /*table_alone=*/sound_.count("") != 0);
  if (!faults.empty()) {
    std::string line = faults.front().Line();
    if (line.rfind("ERROR ", 0) == 0) line.erase(0, 6);
    ThrowDamaged(line);
  }
  // Reached only without faults, as ThrowDamaged throws; a failed check is therefore run again on
  // the next call.
  sound_.insert(key);
  sound_.insert("");
}

void Database::ThrowDamaged(const std::string& fault) const {
  throw JetError(ErrorKind::kDamaged, pager_->path() + ": database is damaged: " + fault +
                 " (mdbtool check names the faults; mdbtool repair mends what it can)", {.file = pager_->path()});
}

std::unique_ptr<Table> Database::OpenCatalogue() {
  return std::make_unique<Table>(ctx_, "MSysObjects",
                                 ReadTableDef(*pager_, *format_, kCatalogueTableDefPage, ctx_.code_page));
}

const std::vector<CatalogueEntry>& Database::Catalogue() {
  if (!catalogue_read_) {
    std::unique_ptr<Table> t = OpenCatalogue();
    catalogue_ = ReadCatalogue(*t);
    // Set after the read succeeded, so a read that throws is tried again; the flag also lets an
    // empty catalogue count as read.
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
    // An exact match wins over one differing in case: with Orders listed before orders, asking for
    // orders first notes Orders, then replaces it and stops.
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

