// The journal written a batch at a time, read back whole batch by whole batch, and the file judged
// against it before a rollback (journal.h gives the layout).
#include "jet/journal.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "jet/bytes.h"
#include "jet/error.h"
#include "platform/host_path.h"

namespace jet {
namespace {

constexpr char kMagic[8] = {'U', 'D', 'B', 'J', 'R', 'N', 'L', '2'};
constexpr size_t kHeaderSize = 64;
constexpr size_t kHeaderChecked = 60;
constexpr uint32_t kSector = 512;
constexpr uint32_t kOriginal = 0x4F524947;  // "GIRO"
constexpr uint32_t kVersion = 0x56455253;   // "SREV"
constexpr uint32_t kEnd = 0x42454E44;       // "DNEB"
constexpr size_t kTrailerSize = 4 + 4 + 8 + 4;

// CRC-32 (the polynomial of zip and PNG), eight bytes a step: every page the transaction writes
// over an existing one is summed, so this is on the insert path.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
const CrcTables& Tables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
  }();
  return tables;
}

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
  const CrcTables& t = Tables();
  crc = ~crc;
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t lo = LoadU32(p) ^ crc;
    const uint32_t hi = LoadU32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; ++p, --n) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

using platform::FolderOf;

void Append32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  StoreU32(out.data() + at, v);
}

bool CannotWrite(int err) { return err == EACCES || err == EROFS || err == EPERM; }

}  // namespace

std::string JournalPath(const std::string& real_db_path) { return real_db_path + "-journal"; }

// --- Writing ---

JournalWriter::JournalWriter(platform::Storage& fs, std::string path, uint32_t page_size,
                             uint64_t original_size, const platform::FileInfo& db, uint32_t mode)
    : fs_(fs), path_(std::move(path)), page_size_(page_size), original_size_(original_size), db_(db),
      mode_(mode) {
  std::random_device rd;
  salt_ = rd();
}

JournalWriter::~JournalWriter() = default;

void JournalWriter::KeepOriginal(uint32_t page, const uint8_t* bytes) {
  Append32(pending_, kOriginal);
  Append32(pending_, page);
  pending_.insert(pending_.end(), bytes, bytes + page_size_);
  ++entries_;
}

void JournalWriter::NoteVersion(uint32_t page, const uint8_t* bytes) {
  Append32(pending_, kVersion);
  Append32(pending_, page);
  for (uint32_t at = 0; at < page_size_; at += kSector) Append32(pending_, Crc32(0, bytes + at, kSector));
  ++entries_;
}

void JournalWriter::Harden(uint64_t length_after) {
  const bool fresh = file_ == nullptr;
  std::vector<uint8_t> out;
  if (fresh) {
    out.resize(kHeaderSize);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    StoreU32(out.data() + 8, page_size_);
    StoreU32(out.data() + 12, salt_);
    StoreU64(out.data() + 16, original_size_);
    StoreU64(out.data() + 24, db_.device);
    StoreU64(out.data() + 32, db_.inode);
    StoreU32(out.data() + kHeaderChecked, Crc32(salt_, out.data(), kHeaderChecked));
  }
  const size_t batch = out.size();
  out.insert(out.end(), pending_.begin(), pending_.end());
  Append32(out, kEnd);
  Append32(out, entries_);
  out.resize(out.size() + 8);
  StoreU64(out.data() + out.size() - 8, length_after);
  Append32(out, Crc32(salt_, out.data() + batch, out.size() - batch));
  if (fresh) {
    try {
      file_ = fs_.CreateExclusive(path_, mode_);
    } catch (const platform::FsError& e) {
      if (e.error_code() != EEXIST) throw;
      throw JetError(ErrorKind::kForeignJournal, path_ + ": something lies at the place of the database's journal; the "
                     "database is not changed while it is there (move it away if no program of ours made it)",
                     ErrorDetail{.value = path_});
    }
  }
  // The header goes out with the first batch, in one write and under one sync.
  file_->WriteAt(end_, out.data(), out.size());
  end_ += out.size();
  pending_.clear();
  entries_ = 0;
  file_->Sync();
  // A new file's name must be on the disk too, or a crash could lose the journal itself.
  if (fresh) fs_.SyncDir(FolderOf(path_));
}

void JournalWriter::Undo(platform::RandomAccessFile& db) {
  if (file_ == nullptr) {
    // Nothing was hardened, so nothing was written: only the length can have moved.
    if (db.Size() != original_size_) db.Truncate(original_size_);
    db.Sync();
    return;
  }
  JournalReader reader(*file_, path_);
  if (reader.kind() == JournalReader::Kind::kHot) {
    reader.RollBack(db);
    return;
  }
  // Not one whole batch reached the journal, so no page was written.
  if (db.Size() != original_size_) db.Truncate(original_size_);
  db.Sync();
}

void JournalWriter::Close() {
  pending_.clear();
  entries_ = 0;
  if (file_ == nullptr) return;
  // Kept open until the journal is retired: should that fail, Undo still reads it.
  RetireJournal(fs_, path_);
  file_.reset();
}

void RetireJournal(platform::Storage& fs, const std::string& path) {
  try {
    fs.RemoveExact(path);
  } catch (const platform::FsError& e) {
    if (!CannotWrite(e.error_code())) throw;
    // The folder keeps the name; a header of zeros keeps every later open from rolling back.
    auto f = fs.OpenExact(path, platform::OpenMode::kReadWrite);
    const std::array<uint8_t, kHeaderSize> zeros{};
    f->WriteAt(0, zeros.data(), std::min<uint64_t>(zeros.size(), f->Size()));
    f->Sync();
    return;
  }
  // Gone from the folder, the journal can no longer undo the transaction: it is committed even
  // should the folder's sync fail (then a power failure could at worst bring the journal back,
  // and the next open would roll back a transaction reported as done, never tear one).
  try {
    fs.SyncDir(FolderOf(path));
  } catch (const platform::FsError&) {
  }
}

// --- Reading ---

JournalReader::JournalReader(platform::Storage& fs, std::string path) : path_(std::move(path)) {
  const platform::FileInfo info = fs.StatExact(path_);
  switch (info.kind) {
    case platform::FileInfo::Kind::kMissing:
      kind_ = Kind::kNone;
      return;
    case platform::FileInfo::Kind::kRegular:
      break;
    default:
      kind_ = Kind::kForeign;
      return;
  }
  std::unique_ptr<platform::RandomAccessFile> file;
  try {
    file = fs.OpenExact(path_, platform::OpenMode::kRead);
  } catch (const platform::FsError& e) {
    if (e.error_code() == ENOENT) return;
    if (e.error_code() == ELOOP || e.error_code() == EINVAL || e.error_code() == EISDIR) {
      kind_ = Kind::kForeign;
      return;
    }
    throw;
  }
  Read(*file);
}

JournalReader::JournalReader(platform::RandomAccessFile& file, std::string path) : path_(std::move(path)) {
  Read(file);
}

void JournalReader::Read(platform::RandomAccessFile& file) {
  kind_ = Kind::kStale;
  const uint64_t size = file.Size();
  if (size < kHeaderSize) return;
  std::vector<uint8_t> header(kHeaderSize);
  file.ReadAt(0, header.data(), header.size());
  const uint32_t salt = LoadU32(header.data() + 12);
  if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0 ||
      LoadU32(header.data() + kHeaderChecked) != Crc32(salt, header.data(), kHeaderChecked)) {
    return;
  }
  page_size_ = LoadU32(header.data() + 8);
  original_size_ = LoadU64(header.data() + 16);
  device_ = LoadU64(header.data() + 24);
  inode_ = LoadU64(header.data() + 32);
  max_length_ = original_size_;
  if (page_size_ == 0 || page_size_ % kSector != 0 || page_size_ > 65536) return;  // never one of ours
  // Sized by the file, not by its fields: a journal is as large as the originals it holds.
  image_.resize(static_cast<size_t>(size));
  file.ReadAt(0, image_.data(), image_.size());
  const size_t sectors = page_size_ / kSector;
  const size_t original_size = 8 + page_size_;
  const size_t version_size = 8 + 4 * sectors;
  size_t batch = kHeaderSize;
  bool any = false;
  for (;;) {
    // One batch: its entries, then a trailer whose count and checksum match them.
    std::map<uint32_t, uint64_t> originals;
    std::map<uint32_t, std::vector<std::vector<uint32_t>>> versions;
    size_t at = batch;
    uint32_t entries = 0;
    bool whole = false;
    while (at + 4 <= image_.size()) {
      const uint32_t tag = LoadU32(image_.data() + at);
      if (tag == kEnd) {
        if (at + kTrailerSize > image_.size()) break;
        const uint8_t* t = image_.data() + at;
        whole = LoadU32(t + 4) == entries &&
                LoadU32(t + 16) == Crc32(salt, image_.data() + batch, at + 16 - batch);
        if (whole) max_length_ = std::max(max_length_, LoadU64(t + 8));
        at += kTrailerSize;
        break;
      }
      if (tag == kOriginal && at + original_size <= image_.size()) {
        originals.emplace(LoadU32(image_.data() + at + 4), at + 8);
        at += original_size;
      } else if (tag == kVersion && at + version_size <= image_.size()) {
        std::vector<uint32_t> sums(sectors);
        for (size_t s = 0; s < sectors; ++s) sums[s] = LoadU32(image_.data() + at + 8 + 4 * s);
        versions[LoadU32(image_.data() + at + 4)].push_back(std::move(sums));
        at += version_size;
      } else {
        break;
      }
      ++entries;
    }
    if (!whole) break;
    any = true;
    for (const auto& [page, offset] : originals) originals_.emplace(page, offset);
    for (auto& [page, sums] : versions) {
      auto& all = versions_[page];
      all.insert(all.end(), sums.begin(), sums.end());
    }
    batch = at;
  }
  if (any) kind_ = Kind::kHot;
}

void JournalReader::Judge(platform::RandomAccessFile& db, const std::string& db_path, uint32_t page_size) {
  const auto refuse = [&](const std::string& why) {
    throw JetError(ErrorKind::kForeignJournal, path_ + " does not belong to " + db_path + " as it is now; " + why +
                   ". Neither file was changed: if the database is as it should be, move the journal away",
                   ErrorDetail{.file = db_path, .value = path_});
  };
  if (page_size_ != page_size) {
    refuse("it was written for pages of " + std::to_string(page_size_) + " bytes, the database has pages of " +
           std::to_string(page_size));
  }
  // The inode is the file's number on its own file system; the device number alone may change
  // when the same disk is mounted again (FUSE and network mounts number theirs as they come), so
  // it does not decide, and the pages are judged all the same.
  const platform::FileInfo info = db.Info();
  if (inode_ != 0 && info.inode != inode_) {
    refuse("it was written for another file of that name (the database was replaced or copied since; a "
           "database copied with its journal is put back by opening the original where it lay)");
  }
  const uint64_t length = db.Size();
  if (length < original_size_ || length > max_length_) {
    refuse("the database's length " + std::to_string(length) + " is none the interrupted change can have left");
  }
  std::vector<uint8_t> page(page_size_);
  for (const auto& [number, offset] : originals_) {
    const uint64_t at = static_cast<uint64_t>(number) * page_size_;
    if (at + page_size_ > length) refuse("page " + std::to_string(number) + " is missing");
    db.ReadAt(at, page.data(), page.size());
    const uint8_t* original = image_.data() + offset;
    const auto found = versions_.find(number);
    for (uint32_t s = 0; s * kSector < page_size_; ++s) {
      const uint8_t* sector = page.data() + s * kSector;
      if (std::memcmp(sector, original + s * kSector, kSector) == 0) continue;
      bool written = false;
      if (found != versions_.end()) {
        const uint32_t sum = Crc32(0, sector, kSector);
        for (const auto& sums : found->second) written = written || sums[s] == sum;
      }
      if (!written) refuse("page " + std::to_string(number) + " was changed by another program after the interruption");
    }
  }
}

void JournalReader::RollBack(platform::RandomAccessFile& db) {
  for (const auto& [number, offset] : originals_) {
    const uint64_t at = static_cast<uint64_t>(number) * page_size_;
    if (at + page_size_ > original_size_) continue;  // past the old end: cut off below
    db.WriteAt(at, image_.data() + offset, page_size_);
  }
  if (db.Size() != original_size_) db.Truncate(original_size_);
  db.Sync();
}

// --- In memory ---

namespace {

class MemoryLog : public UndoLog {
 public:
  MemoryLog(uint32_t page_size, uint64_t original_size) : page_size_(page_size), original_size_(original_size) {}
  void KeepOriginal(uint32_t page, const uint8_t* bytes) override {
    originals_.emplace(page, std::vector<uint8_t>(bytes, bytes + page_size_));
  }
  void NoteVersion(uint32_t, const uint8_t*) override {}
  void Harden(uint64_t) override {}
  void Undo(platform::RandomAccessFile& file) override {
    for (const auto& [page, bytes] : originals_) {
      file.WriteAt(static_cast<uint64_t>(page) * page_size_, bytes.data(), page_size_);
    }
    if (file.Size() != original_size_) file.Truncate(original_size_);
    file.Sync();
  }
  void Close() override { originals_.clear(); }

 private:
  uint32_t page_size_;
  uint64_t original_size_;
  std::map<uint32_t, std::vector<uint8_t>> originals_;
};

}  // namespace

std::unique_ptr<UndoLog> MemoryUndoLog(uint32_t page_size, uint64_t original_size) {
  return std::make_unique<MemoryLog>(page_size, original_size);
}

}  // namespace jet
