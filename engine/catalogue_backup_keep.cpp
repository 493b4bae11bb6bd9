/*
 * Names, lists, prints and removes the backups of one catalogue. A database's real path determines
 * one folder, and the stamps inside it, sorted as text, give the order of age on which dropping,
 * the table and the search for an unfinished undo rely. Those three read each record they come to
 * before deciding what to do with its folder. Nothing is remembered between calls: each one lists
 * the file system afresh.
 */
#include "engine/catalogue_backup_keep.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <cstdio>

#include "engine/catalogue_backup_record.h"
#include "platform/text.h"

namespace engine {
namespace {

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : text) {
    // Without the cast a byte above 0x7F could sign-extend and change the hash. The result is part
    // of folder names, so a different computation would no longer find existing backups.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string Size(uint64_t bytes) {
  char buf[32];
  // 1536 bytes print as 1.5 kB, and 1048576 as 1.0 MB.
  if (bytes < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f kB", bytes / 1024.0);
  else std::snprintf(buf, sizeof buf, "%.1f MB", bytes / (1024.0 * 1024.0));
  return buf;
}

// "20270104T023305Z" as "2027-01-04 02:33:05 UTC".
std::string Time(const std::string& stamp) {
  // A folder need not be named by a stamp, and substr throws when it starts beyond the end of a
  // short name.
  if (stamp.size() < 16) return stamp;
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " + stamp.substr(9, 2) + ":" +
         stamp.substr(11, 2) + ":" + stamp.substr(13, 2) + " UTC";
}

std::string Pad(std::string text, size_t width) {
  // Czech letters take two bytes and one column.
  size_t columns = 0;
  // Counts the bytes that are not UTF-8 continuation bytes: ČAS is four bytes but three columns,
  // so width 24 adds 21 spaces. Longer text is not cut.
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  if (columns < width) text.append(width - columns, ' ');
  return text;
}

}  // namespace

std::string DefaultBackupRoot(const std::function<const char*(const char*)>& env) {
  const char* state = env("XDG_STATE_HOME");
  // Relative values are to be ignored, as the base directory rules say.
  if (state != nullptr && state[0] == '/') return WithSlash(state) + "updatedatabase/backups/";
  const char* home = env("HOME");
  if (home != nullptr && home[0] == '/') return WithSlash(home) + ".local/state/updatedatabase/backups/";
  return "";
}

std::string CatalogueBackupFolder(platform::FileSystem& fs, const std::string& root, const std::string& database) {
  const std::string real = fs.RealPath(database);
  std::string name = real.substr(real.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // katalog.mdb becomes katalog, while .mdb keeps its name because its only dot is at 0. Databases
  // differing just in extension still get separate folders, since the hash covers the full path.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  char hash[20];
  std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(Fnv1a(real)));
  return WithSlash(root) + name + hash + "/";
}

std::vector<std::string> BackupFolders(platform::FileSystem& fs, const std::string& catalogue_folder) {
  if (fs.StatExact(catalogue_folder).kind != platform::FileInfo::Kind::kDirectory) return {};
  platform::ListOptions dirs;
  dirs.include_files = false;
  std::vector<std::string> names;
  for (const platform::DirEntry& e : fs.List(catalogue_folder, dirs)) {
    if (!e.is_link) names.push_back(e.name);
  }
  // Text order also handles counts within a second: a bare stamp sorts before the same stamp with
  // -002.
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const std::string& name : names) out.push_back(catalogue_folder + name + "/");
  return out;
}

void RemoveBackupTree(platform::FileSystem& fs, const std::string& folder) {
  platform::ListOptions all;
  // A hidden entry left unlisted would keep the folder from being empty, and RemoveDir below needs
  // it empty.
  all.include_hidden = true;
  for (const platform::DirEntry& e : fs.List(folder, all)) {
    const std::string path = WithSlash(folder) + e.name;
    if (e.is_dir && !e.is_link) RemoveBackupTree(fs, path);
    else fs.RemoveExact(path);
  }
  fs.RemoveDir(folder);
}

namespace {

// Removes a backup by what its record names, without listing its folders (an update's backup
// holds thousands of files); anything left over goes through a listing after all.
void RemoveBackup(platform::FileSystem& fs, const std::string& folder, const BackupRecord& r) {
  try {
    std::set<std::string> dirs;
    for (const BackupRecord::Saved& s : r.saved) {
      try {
        fs.RemoveExact(folder + s.name);
      } catch (const platform::FsError& e) {
        // A file already gone is no obstacle: an earlier removal may have been stopped halfway.
        if (e.error_code() != ENOENT) throw;
      }
      for (size_t slash = s.name.find('/'); slash != std::string::npos; slash = s.name.find('/', slash + 1)) {
        dirs.insert(s.name.substr(0, slash));
      }
    }
    std::vector<std::string> innermost_first(dirs.begin(), dirs.end());
    // A folder's path is always longer than its parent's, so sorting by length puts files/1 before
    // files.
    std::sort(innermost_first.begin(), innermost_first.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& dir : innermost_first) fs.RemoveDir(folder + dir);
    // The record goes last of the files, so a removal stopped earlier can still read which names
    // to remove.
    for (const char* name : {kBackupDatabaseCopy, kBackupRecord}) fs.RemoveExact(folder + name);
    fs.RemoveDir(folder);
  } catch (const platform::FsError&) {
    RemoveBackupTree(fs, folder);
  }
}

}  // namespace

void DropOldBackups(platform::FileSystem& fs, const std::string& catalogue_folder) {
  const std::vector<std::string> folders = BackupFolders(fs, catalogue_folder);
  // Written as a sum because size() - kKeptBackups would wrap below five folders. With seven
  // folders, indexes 0 and 1 are handled; with three, none.
  for (size_t i = 0; i + kKeptBackups < folders.size(); ++i) {
    BackupRecord r;
    const RecordRead read = ReadBackupRecord(fs, folders[i], &r);
    // The undo still needs this backup to finish. It keeps its place in the count: if the oldest
    // of seven is held, only the second goes and six remain.
    if (read == RecordRead::kRead && r.undo_begun && !r.undone) continue;
    if (read == RecordRead::kRead) RemoveBackup(fs, folders[i], r);
    else RemoveBackupTree(fs, folders[i]);
  }
}

std::optional<std::string> UnfinishedUndo(platform::FileSystem& fs, const std::string& catalogue_folder) {
  for (const std::string& folder : BackupFolders(fs, catalogue_folder)) {
    BackupRecord r;
    if (ReadBackupRecord(fs, folder, &r) == RecordRead::kRead && r.undo_begun && !r.undone) return folder;
  }
  return std::nullopt;
}

std::string BackupTable(platform::FileSystem& fs, const std::string& catalogue_folder) {
  std::vector<std::string> folders = BackupFolders(fs, catalogue_folder);
  std::reverse(folders.begin(), folders.end());
  std::string out = Pad("ČAS", 24) + Pad("REŽIM", 6) + Pad("VÝROBCE", 16) + Pad("SMAZÁNO", 9) + Pad("IMPORT.", 9) +
                    Pad("SOUBORŮ", 9) + Pad("VELIKOST", 11) + "STAV\n";
  for (const std::string& folder : folders) {
    BackupRecord r;
    const RecordRead read = ReadBackupRecord(fs, folder, &r);
    const std::string stamp = folder.substr(catalogue_folder.size(), 16);
    // Without a whole header r.started may be empty, so the time comes from the folder's name.
    if (read != RecordRead::kRead || !r.whole()) {
      out += Pad(Time(stamp), 24) + (read == RecordRead::kDamaged ? "poškozená záloha\n" : "nedokončená záloha (nic nezměněno)\n");
      continue;
    }
    uint64_t bytes = 0;
    for (const std::string& name : {std::string(kBackupDatabaseCopy), std::string(kBackupRecord)}) {
      bytes += fs.StatExact(folder + name).size;
    }
    for (const BackupRecord::Saved& s : r.saved) bytes += fs.StatExact(folder + s.name).size;
    // undone is tested first because a completed undo has undo_begun set too.
    std::string state = r.undone ? "vrácen" : r.undo_begun ? "vrácení nedokončeno" : r.end && r.end->state == "finished" ? "dokončen" : "přerušen";
    out += Pad(Time(r.started), 24) + Pad(r.mode, 6) + Pad(r.producer, 16) +
           Pad(r.end ? std::to_string(r.end->removed) : "?", 9) + Pad(r.end ? std::to_string(r.end->imported) : "?", 9) +
           Pad(std::to_string(r.saved.size()), 9) + Pad(Size(bytes), 11) + state + "\n";
  }
  return out;
}

}  // namespace engine
