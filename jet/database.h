// The engine's public entry point: an open .mdb file (Jet 3 or Jet 4).
//
//   auto db = jet::Database::Open(path, /*read_only=*/true);
//   for (const std::string& name : db->TableNames()) ...
//   std::unique_ptr<jet::Table> t = db->OpenTable("Zidle");
//   jet::Cursor c(*t);
//   for (bool ok = c.First(); ok; ok = c.Next()) use(c.values());
//
// Everything read from the file is checked; a damaged or foreign file raises JetError with a
// message naming what is wrong ("not a Jet database", "page 12: row 3 offset out of range").
// Tables and cursors refer to their Database and must not outlive it.
//
// Opening goes through Pager::Open: the file's lock (a shared one to read, an exclusive one to
// write, held until the Database is destroyed, waiting a few seconds for another program's lock
// to go), and a journal left beside the file by an interrupted write judged and rolled back
// (pager.h, invariant (4)). A write is refused while Access's lock file NAME.ldb is held.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "jet/catalogue.h"
#include "jet/error.h"
#include "jet/format.h"
#include "jet/header.h"
#include "jet/index_view_cache.h"
#include "jet/page_alloc.h"
#include "jet/pager.h"
#include "jet/table.h"
#include "jet/table_def.h"
#include "jet/value.h"
#include "platform/storage.h"

namespace jet {

struct OpenOptions {
  // How long an open waits for another program's lock on the file before it gives up.
  int lock_wait_ms = 3000;
};

class Database {
 public:
  // Opens the file; read_only opens it for reading only and refuses writes. Throws JetError
  // "...: the database is being changed by another program" when the lock stays taken, "...:
  // the database is open in another program" for a write while NAME.ldb is held, and names
  // the journal when a hot one cannot be rolled back because the file cannot be written.
  static std::unique_ptr<Database> Open(const std::string& path, bool read_only,
                                        platform::Storage& fs = platform::DefaultStorage(),
                                        const OpenOptions& options = {});
  // Opens an already open file (messages then name file->path()), with no lock and no journal.
  static std::unique_ptr<Database> Open(std::unique_ptr<platform::RandomAccessFile> file,
                                        bool read_only);

  JetVersion version() const { return header_.version; }
  const Format& format() const { return *format_; }
  const DatabaseHeader& header() const { return header_; }
  Pager& pager() { return *pager_; }
  // The one allocator of pages every writer of this database uses (page_alloc.h).
  PageAllocator& allocator() { return *allocator_; }
  bool read_only() const { return read_only_; }
  const ReadContext& context() const { return ctx_; }

  // Every catalogue row, in physical order (read once, re-read after Reload).
  const std::vector<CatalogueEntry>& Catalogue();
  // User tables in catalogue order.
  std::vector<std::string> TableNames();
  // Throws "table 'NAME' not found" when no user table has that name (letter case ignored).
  std::unique_ptr<Table> OpenTable(std::string_view name);
  // The catalogue table itself.
  std::unique_ptr<Table> OpenCatalogue();
  // Throws JetError (kDamaged) "database is damaged: FAULT (mdbtool check names the faults; ...)"
  // when check finds an error in what a write into `table` relies on (check.h, CheckForWriting;
  // with no table, what every write relies on), naming the first one as check does. Learnt
  // once per table and transaction generation, so writers call it before they stage their
  // first page.
  void RequireSoundForWriting(const std::string& table = {});
  // Throws that JetError for one fault a writer met ("page 12: ...").
  [[noreturn]] void ThrowDamaged(const std::string& fault) const;
  // Makes a database opened read-only writable in memory only (Pager::KeepChangesInMemory): every
  // change is made, seen and checked as in the file, and none reaches it.
  void KeepChangesInMemory() {
    pager_->KeepChangesInMemory();
    read_only_ = false;
  }
  // Forgets what was read of the catalogue (after a writer changed it).
  void Reload() { catalogue_read_ = false; catalogue_.clear(); }

 private:
  Database() = default;
  static std::unique_ptr<Database> FromPager(std::unique_ptr<Pager> pager, bool read_only);

  DatabaseHeader header_;
  const Format* format_ = nullptr;
  std::unique_ptr<Pager> pager_;
  std::unique_ptr<PageAllocator> allocator_;
  bool read_only_ = true;
  ReadContext ctx_;
  IndexViewCache index_views_;  // views of index pages kept between writes (index_view_cache.h)
  bool catalogue_read_ = false;
  std::set<std::string> sound_;  // tables (name keys) found sound for writing, "" for the file
  uint64_t sound_generation_ = 0;
  std::vector<CatalogueEntry> catalogue_;
};

}  // namespace jet
