#include "engine/catalogue_backup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "catalogue_db/database_file.h"
#include "catalogue_db/db_error.h"
#include "platform/text.h"

namespace engine {
namespace {

constexpr char kHeader[] = "UpdateDatabase backup 1";
constexpr char kManifest[] = "manifest.txt";
constexpr char kDatabaseCopy[] = "database.mdb";
constexpr char kUndoneMarker[] = "undone";

std::string Escape(const std::string& field) {
  std::string out;
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

uint64_t Fnv1a(uint64_t hash, const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ULL;

std::string Hex(uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string Join(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) {
    if (!line.empty()) line += '\t';
    line += Escape(f);
  }
  return line + "\n";
}

std::string StampNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The manifest's lines after the header, each split into its fields; nullopt when the text is
// not a whole manifest.
std::optional<std::vector<std::vector<std::string>>> ParseManifest(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) return std::nullopt;  // cut short
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 2 || lines.front() != kHeader) return std::nullopt;
  const std::string& last = lines.back();
  const size_t body_size = text.size() - last.size() - 1;
  const std::string expected = "end\t" + std::to_string(lines.size() - 1) + "\t" + Hex(Fnv1a(kFnvStart, text.data(), body_size));
  if (last != expected) return std::nullopt;
  std::vector<std::vector<std::string>> out;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
      const size_t tab = lines[i].find('\t', from);
      auto field = Unescape(lines[i].substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (!field) return std::nullopt;
      fields.push_back(*field);
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    out.push_back(std::move(fields));
  }
  return out;
}

std::string Sealed(std::string body) {
  size_t lines = static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
  return body + "end\t" + std::to_string(lines) + "\t" + Hex(Fnv1a(kFnvStart, body.data(), body.size())) + "\n";
}

void RemoveTree(platform::FileSystem& fs, const std::string& dir) {
  platform::ListOptions all;
  all.include_hidden = true;
  for (const platform::DirEntry& e : fs.List(dir, all)) {
    const std::string path = WithSlash(dir) + e.name;
    if (e.is_dir && !e.is_link) RemoveTree(fs, path);
    else fs.DeleteFile(path);
  }
  fs.RemoveDir(dir);
}

struct Manifest {
  std::string catalogue, state, before, after;
  struct Saved {
    std::string path, name, hash;  // name: below the backup folder
  };
  std::vector<Saved> saved;
  std::vector<std::string> created, created_dirs, removed_dirs;
};

std::optional<Manifest> ReadManifest(platform::FileSystem& fs, const std::string& folder) {
  std::string text;
  try {
    text = fs.ReadFile(folder + kManifest);
  } catch (const platform::FsError&) {
    return std::nullopt;
  }
  auto lines = ParseManifest(text);
  if (!lines) return std::nullopt;
  Manifest m;
  for (const auto& f : *lines) {
    const std::string& kind = f[0];
    if (f.size() == 2 && kind == "catalogue") m.catalogue = f[1];
    else if (f.size() == 2 && kind == "state") m.state = f[1];
    else if (f.size() == 2 && kind == "database-before") m.before = f[1];
    else if (f.size() == 2 && kind == "database-after") m.after = f[1];
    else if (f.size() == 4 && kind == "saved") m.saved.push_back({f[1], f[2], f[3]});
    else if (f.size() == 2 && kind == "created") m.created.push_back(f[1]);
    else if (f.size() == 2 && kind == "created-dir") m.created_dirs.push_back(f[1]);
    else if (f.size() == 2 && kind == "removed-dir") m.removed_dirs.push_back(f[1]);
    else return std::nullopt;
  }
  if (m.catalogue.empty() || m.before.empty()) return std::nullopt;
  return m;
}

// The backup folders in dir, oldest first.
std::vector<std::string> BackupFolders(platform::FileSystem& fs, const std::string& dir) {
  platform::ListOptions dirs;
  dirs.include_files = false;
  std::vector<std::string> names;
  for (const platform::DirEntry& e : fs.List(dir, dirs)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const std::string& name : names) out.push_back(WithSlash(dir) + name + "/");
  return out;
}

bool SameFile(platform::FileSystem& fs, const std::string& a, const std::string& b) {
  if (a == b) return true;
  try {
    return fs.RealPath(a) == fs.RealPath(b);
  } catch (const platform::FsError&) {
    return false;
  }
}

}  // namespace

std::string FileHash(platform::FileSystem& fs, const std::string& path) {
  auto file = fs.OpenFile(path, platform::OpenMode::kRead);
  const uint64_t size = file->Size();
  uint64_t hash = kFnvStart;
  std::string buf(1 << 20, '\0');
  for (uint64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
    file->ReadAt(at, buf.data(), n);
    hash = Fnv1a(hash, buf.data(), n);
    at += n;
  }
  return std::to_string(size) + ":" + Hex(hash);
}

RunBackup::RunBackup(platform::FileSystem& fs, const std::string& dir, const std::string& database)
    : fs_(fs), dir_(WithSlash(dir)), database_(database) {
  try {
    fs_.CreateDirs(dir_);
    const std::string stamp = StampNow();
    folder_ = dir_ + stamp + "/";
    // Names sort as the backups were made: the stamp, then a three-digit count within its second,
    // after every backup already there (the clock may have gone back, or an older one of the
    // same second may have been dropped).
    const std::vector<std::string> existing = BackupFolders(fs_, dir_);
    const std::string newest =
        existing.empty() ? std::string() : existing.back().substr(dir_.size(), existing.back().size() - dir_.size() - 1);
    std::string name = stamp;
    for (int n = 2; name <= newest || fs_.DirExists(dir_ + name) || fs_.FileExists(dir_ + name); ++n) {
      char count[16];
      std::snprintf(count, sizeof count, "-%03d", n);
      name = stamp + count;
      if (n > 999) throw platform::FsError(EEXIST, dir_ + name, "příliš mnoho záloh v jedné sekundě: " + dir_ + name);
    }
    folder_ = dir_ + name + "/";
    fs_.CreateDirs(folder_ + "files/");
    database_hash_before_ = FileHash(fs_, database_);
    fs_.CopyFile(database_, folder_ + kDatabaseCopy);
    // Until the run ends the manifest says so: an undo refuses a backup whose run never ended.
    fs_.WriteFile(folder_ + kManifest, Sealed(std::string(kHeader) + "\n" + Join({"catalogue", database_}) +
                                              Join({"state", "running"}) +
                                              Join({"database-before", database_hash_before_})));
  } catch (const platform::FsError& e) {
    throw BackupError(platform::Format("Zálohu katalogu nelze vytvořit ve složce %s: %s", dir_, catalogue_db::FailureText(e)));
  }
}

void RunBackup::BeforeChange(const platform::FileChange& change) {
  using Kind = platform::FileChange::Kind;
  if (original_.count(change.path)) return;
  // Deleting a file that is not there fails by itself, and changes nothing to save.
  if (change.kind == Kind::kDeleteFile && !fs_.FileExists(change.path)) return;
  const bool existed = change.kind == Kind::kReplaceFile || change.kind == Kind::kDeleteFile || change.kind == Kind::kRemoveDir;
  if (change.kind == Kind::kReplaceFile || change.kind == Kind::kDeleteFile) {
    const std::string name = "files/" + std::to_string(saved_.size() + 1);
    try {
      fs_.CopyFile(change.path, folder_ + name);
      saved_hashes_[change.path] = FileHash(fs_, folder_ + name);
    } catch (const platform::FsError& e) {
      throw BackupError(platform::Format("Soubor %s nelze zálohovat: %s", change.path, catalogue_db::FailureText(e)));
    }
    saved_[change.path] = name;
  }
  original_[change.path] = existed;
}

void RunBackup::Finish(const std::vector<platform::FileChange>& changes) {
  using Kind = platform::FileChange::Kind;
  std::string body = std::string(kHeader) + "\n" + Join({"catalogue", database_}) + Join({"state", "finished"}) +
                     Join({"database-before", database_hash_before_});
  try {
    body += Join({"database-after", FileHash(fs_, database_)});
    std::map<std::string, bool> listed;
    for (const platform::FileChange& c : changes) {
      if (listed[c.path]) continue;
      listed[c.path] = true;
      auto it = original_.find(c.path);
      const bool existed = it != original_.end() && it->second;
      const bool is_dir = c.kind == Kind::kCreateDir || c.kind == Kind::kRemoveDir;
      if (is_dir) body += Join({existed ? "removed-dir" : "created-dir", c.path});
      else if (existed) body += Join({"saved", c.path, saved_.at(c.path), saved_hashes_.at(c.path)});
      else body += Join({"created", c.path});
    }
    fs_.WriteFile(folder_ + kManifest, Sealed(body));
    // The newest five of this catalogue stay.
    std::vector<std::string> mine;
    for (const std::string& folder : BackupFolders(fs_, dir_)) {
      auto m = ReadManifest(fs_, folder);
      if (m && SameFile(fs_, m->catalogue, database_)) mine.push_back(folder);
    }
    for (size_t i = 0; i + kKeptBackups < mine.size(); ++i) RemoveTree(fs_, mine[i]);
  } catch (const platform::FsError& e) {
    throw BackupError(platform::Format("Zálohu katalogu ve složce %s nelze dokončit: %s", folder_, catalogue_db::FailureText(e)));
  }
}

std::string UndoLastRun(platform::FileSystem& fs, const std::string& dir_in, const std::string& database) {
  const std::string dir = WithSlash(dir_in);
  if (!fs.DirExists(dir)) throw BackupError(platform::Format("Složka se zálohami neexistuje: %s", dir));
  std::vector<std::string> folders = BackupFolders(fs, dir);
  std::reverse(folders.begin(), folders.end());
  for (const std::string& folder : folders) {
    if (fs.FileExists(folder + kUndoneMarker)) continue;
    const std::optional<Manifest> m = ReadManifest(fs, folder);
    if (!m) {
      throw BackupError(platform::Format("Záloha %s je poškozená (soubor %s nelze přečíst celý); nic nebylo změněno.",
                                         folder, std::string(kManifest)));
    }
    if (!SameFile(fs, m->catalogue, database)) continue;
    if (m->state != "finished") {
      throw BackupError(platform::Format("Běh zálohovaný v %s nebyl dokončen; zálohu nelze vrátit automaticky, nic nebylo změněno.", folder));
    }
    if (!fs.FileExists(database)) throw BackupError(platform::Format("Databáze katalogu neexistuje: %s", database));
    // The writer's lock for the whole undo: no write meets it half done, and none that came
    // after the run's is lost (it is seen below as a changed database).
    std::unique_ptr<catalogue_db::DatabaseFileLock> lock;
    try {
      lock = std::make_unique<catalogue_db::DatabaseFileLock>(fs, database);
    } catch (const jet::JetError& e) {
      throw BackupError(catalogue_db::FailureText(e) + "; nic nebylo změněno.");
    }
    if (FileHash(fs, database) != m->after) {
      throw BackupError(platform::Format(
          "Databáze %s se od běhu zálohovaného v %s změnila; vrácení by ztratilo pozdější změny, nic nebylo změněno.",
          database, folder));
    }
    if (!fs.FileExists(folder + kDatabaseCopy) || FileHash(fs, folder + kDatabaseCopy) != m->before)
      throw BackupError(platform::Format("Záloha %s je poškozená (kopie databáze nesouhlasí); nic nebylo změněno.", folder));
    for (const auto& [path, name, hash] : m->saved) {
      if (!fs.FileExists(folder + name))
        throw BackupError(platform::Format("Záloha %s je poškozená (chybí uložený soubor %s); nic nebylo změněno.", folder, path));
      if (FileHash(fs, folder + name) != hash)
        throw BackupError(platform::Format("Záloha %s je poškozená (uložený soubor %s nesouhlasí); nic nebylo změněno.", folder, path));
    }

    // Folders first, so that the files have somewhere to go; created folders last, innermost first.
    for (const std::string& d : m->removed_dirs) fs.CreateDirs(d);
    for (const auto& [path, name, hash] : m->saved) {
      fs.CreateDirs(ParentOf(path));
      fs.CopyFile(folder + name, path);
    }
    for (const std::string& path : m->created) {
      if (fs.FileExists(path)) fs.DeleteFile(path);
    }
    std::vector<std::string> created_dirs = m->created_dirs;
    std::sort(created_dirs.begin(), created_dirs.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& d : created_dirs) {
      try {
        if (fs.DirExists(d)) fs.RemoveDir(d);
      } catch (const platform::FsError&) {
        // Something else was put there since; the folder stays.
      }
    }
    // The database goes back whole or not at all, durably, under the lock held since the start.
    lock->ReplaceWith(folder + kDatabaseCopy);
    fs.WriteFile(folder + kUndoneMarker, "");
    return platform::Format("Vrácen běh zálohovaný v %s: databáze %s, obnoveno souborů: %s, odstraněno souborů: %s.",
                            folder, database, std::to_string(m->saved.size()), std::to_string(m->created.size()));
  }
  throw BackupError(platform::Format("Ve složce %s není žádná záloha katalogu %s, kterou by šlo vrátit.", dir, database));
}

}  // namespace engine
