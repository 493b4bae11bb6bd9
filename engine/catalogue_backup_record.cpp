/*
 * Writes and reads the record's lines, and makes the hashes and file names they hold. RecordWriter
 * joins escaped fields with tabs, closes the line with a checksum and appends it; ReadBackupRecord
 * splits the text at newlines, checks each line through Fields and folds it into a BackupRecord
 * through Apply. Both directions share the header, the escapes and the hash, so changing one side
 * alone makes existing records unreadable. FileHash and CopyAndHash give equal strings for equal
 * bytes, which lets the undo compare a database with its copy.
 */
#include "engine/catalogue_backup_record.h"

#include <algorithm>
#include <cstdio>

namespace engine {
namespace {

constexpr char kHeader[] = "UpdateDatabase backup 2";

// The running hash is passed in, so a file read in blocks hashes the same as in one piece.
uint64_t Fnv1a(uint64_t hash, const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ULL;

std::string Hex(uint64_t v, int digits = 16) {
  char buf[20];
  // The printf width is only a minimum, so eight digits need the mask: 0x123456789abcdef0 prints
  // as 9abcdef0.
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v) & (digits == 16 ? ~0ULL : 0xffffffffULL));
  return buf;
}

// Paths may contain tabs and newlines. Once escaped, a raw tab can only separate fields and a raw
// newline can only end a line.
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
    // A backslash with nothing after it is an error, caught before field[i] is read.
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

std::string Line(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& f : fields) {
    // No separator is written while line is empty, so the first field, the line's kind, must not
    // be empty; later ones may be.
    if (!line.empty()) line += '\t';
    line += Escape(f);
  }
  return line + "\t" + Hex(Fnv1a(kFnvStart, line.data(), line.size()), 8) + "\n";
}

// A whole line's fields, nullopt when its checksum or escapes are wrong.
std::optional<std::vector<std::string>> Fields(const std::string& line) {
  const size_t tab = line.rfind('\t');
  // The last tab stands before the checksum, which covers the bytes up to but not including that
  // tab, as in Line.
  if (tab == std::string::npos || line.substr(tab + 1) != Hex(Fnv1a(kFnvStart, line.data(), tab), 8)) return std::nullopt;
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    const size_t next = line.find('\t', from);
    auto field = Unescape(line.substr(from, (next == tab ? tab : next) - from));
    if (!field) return std::nullopt;
    fields.push_back(*field);
    if (next == tab) break;
    from = next + 1;
  }
  return fields;
}

template <typename Int>
bool ToInt(const std::string& text, Int* out) {
  // The limits keep stoull and the cast from overflowing: nine digits reach 999999999, within a
  // 32-bit int, and eighteen fit 64 bits.
  if (text.empty() || text.size() > (sizeof(Int) > 4 ? 18 : 9) ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *out = static_cast<Int>(std::stoull(text));
  return true;
}

// Folds one line into the record; false when it is no line of a record.
bool Apply(const std::vector<std::string>& f, BackupRecord& r) {
  // Fields returns at least one field, so f[0] exists; the other indexes are guarded by the exact
  // count in each branch.
  const std::string& kind = f[0];
  const size_t n = f.size();
  if (kind == "catalogue" && n == 2) r.catalogue = f[1];
  else if (kind == "run" && n == 4) r.mode = f[1], r.producer = f[2], r.started = f[3];
  else if (kind == "before" && n == 2) r.before = f[1];
  else if (kind == "saved" && n == 4) {
    uint64_t size = 0;
    if (!ToInt(f[3], &size)) return false;
    r.saved.push_back({f[1], f[2], size});
  }
  else if (kind == "created" && n == 2) r.created.push_back(f[1]);
  else if (kind == "created-dir" && n == 2) r.created_dirs.push_back(f[1]);
  else if (kind == "removed-dir" && n == 2) r.removed_dirs.push_back(f[1]);
  else if (kind == "end" && n == 5) {
    BackupRecord::End end{f[1], f[2]};
    if (!ToInt(f[3], &end.removed) || !ToInt(f[4], &end.imported)) return false;
    r.end = end;
  } else if (kind == "undo-begun" && n == 1) r.undo_begun = true;
  else if (kind == "undone" && n == 1) r.undone = true;
  else return false;
  return true;
}

}  // namespace

RecordRead ReadBackupRecord(platform::FileSystem& fs, const std::string& folder, BackupRecord* out) {
  std::string text;
  try {
    if (fs.StatExact(folder + kBackupRecord).kind != platform::FileInfo::Kind::kRegular) return RecordRead::kMissing;
    auto file = fs.OpenExact(folder + kBackupRecord, platform::OpenMode::kRead);
    text.resize(static_cast<size_t>(file->Size()));
    if (!text.empty()) file->ReadAt(0, text.data(), text.size());
  } catch (const platform::FsError&) {
    return RecordRead::kDamaged;
  }
  BackupRecord r;
  size_t start = 0;
  bool header = false, bad = false;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // the tail of a write cut short
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!header) {
      if (line != kHeader) return RecordRead::kDamaged;
      header = true;
      continue;
    }
    const auto fields = Fields(line);
    // A bad line is judged only by what follows: good, bad, end of file reads as the good lines,
    // while good, bad, good is damaged. The caller's record is written only on kRead.
    if (!fields || !Apply(*fields, r)) {
      bad = true;
      continue;
    }
    if (bad) return RecordRead::kDamaged;  // good lines after a bad one: not a cut-short tail
  }
  if (!header) return RecordRead::kMissing;
  *out = std::move(r);
  return RecordRead::kRead;
}

RecordWriter::RecordWriter(platform::FileSystem& fs, const std::string& path, bool create) {
  if (create) {
    file_ = fs.CreateExclusive(path, 0);
    const std::string header = std::string(kHeader) + "\n";
    file_->WriteAt(0, header.data(), header.size());
    size_ = header.size();
    dirty_ = true;
  } else {
    file_ = fs.OpenExact(path, platform::OpenMode::kReadWrite);
    size_ = file_->Size();
  }
}

void RecordWriter::Append(const std::vector<std::string>& fields) {
  const std::string line = Line(fields);
  // size_ advances after the write, so if WriteAt throws, the next line starts at the same offset.
  file_->WriteAt(size_, line.data(), line.size());
  size_ += line.size();
  dirty_ = true;
}

void RecordWriter::Sync() {
  if (!dirty_) return;
  file_->Sync();
  // Cleared only once the file's sync returned, so a failed one is repeated by the next call.
  dirty_ = false;
}

namespace {

template <typename Each>
void ReadBlocks(platform::RandomAccessFile& file, Each&& each) {
  const uint64_t size = file.Size();
  // Blocks are at most 1 MiB: a 2.5 MiB file arrives as 1, 1 and 0.5. An empty file gets a
  // one-byte buffer and no call to each.
  std::string buf(static_cast<size_t>(std::clamp<uint64_t>(size, 1, 1 << 20)), '\0');
  for (uint64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
    file.ReadAt(at, buf.data(), n);
    each(buf.data(), n, at);
    at += n;
  }
}

}  // namespace

std::string FileHash(platform::FileSystem& fs, const std::string& path) {
  auto file = fs.OpenFile(path, platform::OpenMode::kRead);
  uint64_t hash = kFnvStart;
  ReadBlocks(*file, [&](const char* data, size_t n, uint64_t) { hash = Fnv1a(hash, data, n); });
  // An empty file gives 0:cbf29ce484222325, the untouched starting value.
  return std::to_string(file->Size()) + ":" + Hex(hash);
}

std::string CopyAndHash(platform::FileSystem& fs, const std::string& from, const std::string& to, uint32_t mode) {
  auto in = fs.OpenFile(from, platform::OpenMode::kRead);
  auto out = fs.CreateExclusive(to, mode);
  uint64_t hash = kFnvStart;
  ReadBlocks(*in, [&](const char* data, size_t n, uint64_t at) {
    // Hashes the bytes as read from the source, so hashing the copy later and comparing also
    // checks what was written.
    hash = Fnv1a(hash, data, n);
    out->WriteAt(at, data, n);
  });
  out->Sync();
  return std::to_string(in->Size()) + ":" + Hex(hash);
}

std::string SavedFileName(uint64_t n) {
  // Groups are collected lowest first and written in reverse: 7 gives files/1/007, 1000 gives
  // files/2/001/000 and 1234567 gives files/3/001/234/567. The leading group count keeps files and
  // folders apart; without it file 1 would be files/001, which file 1000 needs as a folder.
  std::vector<unsigned> groups;
  for (uint64_t v = n; v > 0; v /= 1000) groups.push_back(static_cast<unsigned>(v % 1000));
  std::string name = "files/" + std::to_string(groups.size());
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    char part[8];
    std::snprintf(part, sizeof part, "/%03u", *it);
    name += part;
  }
  return name;
}

}  // namespace engine
