#include "engine/catalogue_backup_undo.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include "catalogue_db/database_file.h"
#include "catalogue_db/db_error.h"
#include "catalogue_db/jet_storage.h"
#include "engine/catalogue_backup.h"
#include "engine/catalogue_backup_keep.h"
#include "engine/catalogue_backup_record.h"
#include "platform/text.h"

namespace engine {
namespace {

using Kind = platform::FileInfo::Kind;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// path spelled as on disk as far as it exists (letter case), the rest as written.
std::string OnDisk(platform::FileSystem& fs, const std::string& path) {
  try {
    return fs.Resolve(path);
  } catch (const platform::FsError&) {
  }
  try {
    return fs.Resolve(FolderOf(path)) + "/" + NameOf(path);
  } catch (const platform::FsError&) {
    return path;
  }
}

// The temporary files that replacing the database leaves when it is killed (".NAME.tmp-PID-N"
// beside it): under the writer's lock none can still be in use but this process's own.
void RemoveReplacementLeftovers(platform::FileSystem& fs, const std::string& real_database) {
  const std::string dir = FolderOf(real_database);
  const std::string prefix = "." + NameOf(real_database) + ".tmp-";
  platform::ListOptions opts;
  opts.include_hidden = true;
  opts.include_dirs = false;
  for (const platform::DirEntry& e : fs.List(dir, opts)) {
    if (e.name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string pid = e.name.substr(prefix.size(), e.name.find('-', prefix.size()) - prefix.size());
    if (pid == std::to_string(getpid())) continue;
    if (fs.StatExact(dir + "/" + e.name).kind == Kind::kRegular) fs.RemoveExact(dir + "/" + e.name);
  }
}

// A database a killed run left has the journal of its unfinished commit beside it: opening it
// rolls that back, as any writer's open would.
void RollBackInterruptedCommit(platform::FileSystem& fs, const std::string& database) {
  catalogue_db::OpenJetStorage(database, false, fs).reset();
}

BackupError Refusal(const std::string& text) { return BackupError(text + "; nic nebylo změněno."); }

// Puts the saved entry (a second name of the file as it was, or a copy) back at path.
void PutBack(platform::FileSystem& fs, const std::string& saved, const std::string& path_in, std::set<std::string>& dirs) {
  fs.CreateDirs(FolderOf(path_in));
  const std::string path = OnDisk(fs, path_in);
  const platform::FileInfo from = fs.StatExact(saved);
  const platform::FileInfo at = fs.StatExact(path);
  dirs.insert(FolderOf(path));
  // A copy is written whole under a name of the undo's own first, which a stopped undo leaves;
  // the next one removes it, whichever way it puts the file back.
  const std::string tmp = FolderOf(path) + "/.updb-undo-" + NameOf(path);
  if (fs.StatExact(tmp).kind != Kind::kMissing) fs.RemoveExact(tmp);
  if (at.kind != Kind::kMissing && at.device == from.device && at.inode == from.inode) return;  // back already
  if (at.kind == Kind::kDirectory) throw platform::FsError::FromErrno(EISDIR, path);
  try {
    if (at.kind != Kind::kMissing) fs.RemoveExact(path);
    fs.LinkExact(saved, path);
    return;
  } catch (const platform::FsError& e) {
    if (e.error_code() != EXDEV) throw;
  }
  // Saved on another file system.
  fs.CopyExact(saved, tmp);
  fs.RenameDurably(tmp, path);
}

}  // namespace

std::string UndoLastRun(platform::FileSystem& fs, const std::string& catalogue_folder, const std::string& database) {
  if (!fs.FileExists(database)) throw BackupError(platform::Format("Databáze katalogu neexistuje: %s", database));
  const std::string real_database = fs.RealPath(database);
  std::vector<std::string> folders = BackupFolders(fs, catalogue_folder);
  std::reverse(folders.begin(), folders.end());
  // The database a backup's run must have left: the one the newer, undone backup found.
  std::string newer_before;
  for (const std::string& folder : folders) {
    BackupRecord m;
    const RecordRead read = ReadBackupRecord(fs, folder, &m);
    if (read == RecordRead::kDamaged)
      throw Refusal(platform::Format("Záloha %s je poškozená (záznam %s nelze přečíst celý)", folder, std::string(kBackupRecord)));
    if (read == RecordRead::kMissing || !m.whole()) continue;  // never got as far as a change
    if (m.catalogue != real_database) continue;
    if (m.undone) {
      newer_before = m.before;
      continue;
    }
    // The writer's lock for the whole undo: no write meets it half done, and none that came
    // after the run's is lost (it is seen below as a changed database).
    std::unique_ptr<catalogue_db::DatabaseFileLock> lock;
    try {
      if (!m.undo_begun && !m.end) RollBackInterruptedCommit(fs, database);
      lock = std::make_unique<catalogue_db::DatabaseFileLock>(fs, database);
    } catch (const jet::JetError& e) {
      throw Refusal(catalogue_db::FailureText(e));
    } catch (const catalogue_db::DbError& e) {
      throw Refusal(catalogue_db::FailureText(e));
    }
    RemoveReplacementLeftovers(fs, real_database);
    if (!m.undo_begun) {
      const std::string expected = m.end ? m.end->after : newer_before;
      if (!expected.empty() && FileHash(fs, database) != expected) {
        throw Refusal(platform::Format(
            "Databáze %s se od běhu zálohovaného v %s změnila; vrácení by ztratilo pozdější změny", database, folder));
      }
      if (fs.StatExact(folder + kBackupDatabaseCopy).kind != Kind::kRegular ||
          FileHash(fs, folder + kBackupDatabaseCopy) != m.before)
        throw Refusal(platform::Format("Záloha %s je poškozená (kopie databáze nesouhlasí)", folder));
      for (const BackupRecord::Saved& s : m.saved) {
        const platform::FileInfo info = fs.StatExact(folder + s.name);
        if (info.kind == Kind::kMissing)
          throw Refusal(platform::Format("Záloha %s je poškozená (chybí uložený soubor %s)", folder, s.path));
        if (info.size != s.size)
          throw Refusal(platform::Format("Záloha %s je poškozená (uložený soubor %s nesouhlasí)", folder, s.path));
      }
      RecordWriter record(fs, folder + kBackupRecord, false);
      record.Append({"undo-begun"});
      record.Sync();
    }

    // Folders first, so that the files have somewhere to go; created folders last, innermost first.
    std::set<std::string> dirs;
    for (const std::string& d : m.removed_dirs) {
      fs.CreateDirs(d);
      dirs.insert(FolderOf(OnDisk(fs, d)));
    }
    for (const BackupRecord::Saved& s : m.saved) PutBack(fs, folder + s.name, s.path, dirs);
    for (const std::string& path : m.created) {
      if (!fs.FileExists(path)) continue;
      const std::string at = fs.Resolve(path);
      dirs.insert(FolderOf(at));
      fs.RemoveExact(at);
    }
    // The files' changes are durable before the folders they leave empty go.
    const auto sync = [&fs](std::set<std::string>& touched) {
      for (const std::string& d : touched) {
        if (fs.DirExists(d)) fs.SyncDir(d);
      }
      touched.clear();
    };
    sync(dirs);
    std::vector<std::string> created_dirs = m.created_dirs;
    std::sort(created_dirs.begin(), created_dirs.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& d : created_dirs) {
      try {
        if (fs.DirExists(d)) {
          const std::string at = fs.Resolve(d);
          fs.RemoveDir(at);
          dirs.insert(FolderOf(at));
        }
      } catch (const platform::FsError&) {
        // Something else was put there since; the folder stays.
      }
    }
    sync(dirs);
    // The database goes back whole or not at all, durably, under the lock held since the start.
    lock->ReplaceWith(folder + kBackupDatabaseCopy);
    RecordWriter record(fs, folder + kBackupRecord, false);
    record.Append({"undone"});
    record.Sync();
    return platform::Format("Vrácen běh zálohovaný v %s: databáze %s, obnoveno souborů: %s, odstraněno souborů: %s.",
                            folder, database, std::to_string(m.saved.size()), std::to_string(m.created.size()));
  }
  throw BackupError(platform::Format("Ve složce %s není žádná záloha katalogu %s, kterou by šlo vrátit.", catalogue_folder, database));
}

}  // namespace engine
