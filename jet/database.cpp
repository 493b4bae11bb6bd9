/*
 * Opens a database file, by path under a lock and after undoing an interrupted change, and then
 * finds its tables through the catalogue. Both Open overloads end in OpenPager, which checks the
 * file and fills ctx_, the context used to build Table objects. Locking, rollback and the first
 * page read must keep that order, or half-written pages could be read. The catalogue is read on
 * first use and kept, and a passed soundness check holds for one pager generation.
 */
#include "jet/database.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "jet/journal.h"
#include "jet/names.h"
#include "jet/pages_in_use.h"
#include "jet/text.h"

namespace jet {
namespace {

void TakeLock(platform::RandomAccessFile& file, platform::FileLock kind, const std::string& path,
              int wait_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // The lock is tried before the clock is checked, so a wait of 0 still makes one attempt. With 50
  // ms the tries fall at about 0, 20, 40 and 60 ms, and the last failure throws.
  while (!file.TryLock(kind)) {
    if (std::chrono::steady_clock::now() >= until) {
      throw JetError(ErrorKind::kLocked, path + ": the database is being changed by another program; try again "
                     "when it has finished", {.file = path});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Access's lock file: NAME.ldb beside NAME.mdb.
std::string LockFilePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/data.v2/sales" becomes
  // "/data.v2/sales.ldb", not "/data.ldb".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".ldb";
  return path.substr(0, dot) + ".ldb";
}

bool CannotWrite(const platform::FsError& e) {
  return e.error_code() == EACCES || e.error_code() == EROFS || e.error_code() == EPERM;
}

}  // namespace

std::unique_ptr<Database> Database::Open(const std::string& path, bool read_only,
                                         platform::FileSystem& fs, const OpenOptions& options) {
  const std::string journal = JournalPath(path);
  if (!read_only) {
    const std::string ldb = LockFilePath(path);
    if (fs.LockHeld(ldb)) {
      throw JetError(ErrorKind::kLocked, path + ": the database is open in another program (its lock file " + ldb +
                     " is held); close it there and try again", {.file = path});
    }
    auto file = fs.OpenFile(path, platform::OpenMode::kReadWrite);
    // The exclusive lock must come before the rollback: a journal seen without it may belong to a
    // writer still at work, whose change would be undone.
    TakeLock(*file, platform::FileLock::kExclusive, path, options.lock_wait_ms);
    RollBackJournal(fs, path, *file);
    return OpenPager(std::move(file), false, &fs);
  }
  // Each pass that finds a journal rolls it back and starts again with a fresh shared lock,
  // because another writer can get in between the two locks. After the third rollback the open
  // gives up as locked.
  for (int attempt = 0;; ++attempt) {
    auto file = fs.OpenFile(path, platform::OpenMode::kRead);
    TakeLock(*file, platform::FileLock::kShared, path, options.lock_wait_ms);
    // Under a shared lock no writer is live, so a journal found now is hot (or torn).
    if (!fs.FileExists(journal)) return OpenPager(std::move(file), true, nullptr);
    // Closes the shared handle first, since a shared lock still held could block the exclusive one
    // requested below.
    file.reset();
    std::unique_ptr<platform::RandomAccessFile> rw;
    try {
      rw = fs.OpenFile(path, platform::OpenMode::kReadWrite);
    } catch (const platform::FsError& e) {
      if (!CannotWrite(e)) throw;
      throw JetError(ErrorKind::kReadOnly, path + ": an interrupted change left the database half-written, and its "
                     "journal " + journal + " can put it back only when the database can be "
                     "written; open it once with write access (keep the journal beside it)", {.file = path});
    }
    TakeLock(*rw, platform::FileLock::kExclusive, path, options.lock_wait_ms);
    RollBackJournal(fs, path, *rw);
    if (attempt >= 2) {
      throw JetError(ErrorKind::kLocked, path + ": the database is being changed by another program; try again "
                     "when it has finished", {.file = path});
    }
  }
}

std::unique_ptr<Database> Database::Open(std::unique_ptr<platform::RandomAccessFile> file,
                                         bool read_only) {
  return OpenPager(std::move(file), read_only, nullptr);
}

std::unique_ptr<Database> Database::OpenPager(std::unique_ptr<platform::RandomAccessFile> file,
                                              bool read_only, platform::FileSystem* fs) {
  // Copied now because file is moved into the pager below, while the catch block still needs the
  // name.
  const std::string path = file->path();
  std::array<uint8_t, 0x20> head{};
  const uint64_t size = file->Size();
  if (size < head.size()) throw JetError(ErrorKind::kNotADatabase, "not a Jet database").InFile(path);
  file->ReadAt(0, head.data(), head.size());
  std::unique_ptr<Database> db(new Database());
  try {
    const JetVersion version = DetectVersion(head);
    db->format_ = &FormatFor(version);
    // Pages of 4096 bytes make the minimum 12288 bytes; the ull suffix keeps the product in 64
    // bits like size.
    if (size < db->format_->page_size * 3ull) {
      throw JetError(ErrorKind::kNotADatabase, "not a Jet database (file shorter than three pages)");
    }
    db->pager_ = std::make_unique<Pager>(std::move(file), db->format_->page_size, !read_only, fs);
    db->allocator_ = std::make_unique<PageAllocator>(*db->pager_, *db->format_);
    PageRef page0 = db->pager_->Read(0);
    db->header_ = ParseHeader(*page0);
  } catch (const JetError& e) {
    throw e.InFile(path);
  }
  db->read_only_ = read_only;
  // These are raw pointers into this Database, so whatever uses ctx_ must not outlive it.
  // Returning the unique_ptr leaves the object where it is, and index_views_ keeps its address.
  db->ctx_.pager = db->pager_.get();
  db->ctx_.format = db->format_;
  // An unsupported code page falls back to 1252 for text, while header_ keeps the value from the
  // file.
  db->ctx_.code_page = IsSupportedCodePage(db->header_.code_page) ? db->header_.code_page : 1252;
  db->ctx_.index_views = &db->index_views_;
  db->ctx_.allocator = db->allocator_.get();
  return db;
}

void Database::RequireSoundForWriting() {
  // A success is remembered until the pager's generation changes; a failure is not, so a damaged
  // database is scanned again on the next call.
  if (sound_known_ && sound_generation_ == pager_->generation()) return;
  const std::vector<std::string> faults = FindWriteBlockers(*pager_, *format_, ctx_.code_page);
  if (!faults.empty()) ThrowDamaged(faults.front());
  sound_known_ = true;
  sound_generation_ = pager_->generation();
}

void Database::ThrowDamaged(const std::string& fault) const {
  throw JetError(ErrorKind::kDamaged, pager_->path() + ": database is damaged: " + fault +
                 " (mdbtool check names the faults)", {.file = pager_->path()});
}

std::unique_ptr<Table> Database::OpenCatalogue() {
  // The catalogue's definition sits on a fixed page, so it opens without a name lookup, which
  // would itself need the catalogue.
  return std::make_unique<Table>(ctx_, "MSysObjects",
                                 ReadTableDef(*pager_, *format_, kCatalogueTableDefPage, ctx_.code_page));
}

const std::vector<CatalogueEntry>& Database::Catalogue() {
  if (!catalogue_read_) {
    std::unique_ptr<Table> t = OpenCatalogue();
    catalogue_ = ReadCatalogue(*t);
    // Set last, so a read that throws leaves the flag clear and the next call tries again.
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
    // An exact spelling wins over an earlier loose match: asked for "orders" with "ORDERS" listed
    // first, the loop remembers "ORDERS" but goes on and takes "orders". Without an exact match
    // the first loose one stands.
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

