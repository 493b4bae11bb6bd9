#include "jet/journal.h"

#include <array>
#include <cstring>
#include <random>

#include "jet/bytes.h"
#include "jet/error.h"

namespace jet {
namespace {

constexpr char kMagic[8] = {'U', 'D', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kHeaderSize = 32;

// CRC-32 (the polynomial of zip and PNG), seeded with the journal's salt.
uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t RecordChecksum(uint32_t salt, const uint8_t* number, const uint8_t* bytes, uint32_t page_size) {
  return Crc32(Crc32(salt, number, 4), bytes, page_size);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string JournalPath(const std::string& db_path) { return db_path + "-journal"; }

JournalWriter::JournalWriter(platform::FileSystem& fs, std::string db_path, uint32_t page_size,
                             uint64_t original_size)
    : fs_(fs), db_path_(std::move(db_path)), path_(JournalPath(db_path_)), page_size_(page_size),
      original_size_(original_size) {
  std::random_device rd;
  salt_ = rd();
}

JournalWriter::~JournalWriter() = default;

void JournalWriter::Add(uint32_t page, const uint8_t* bytes) {
  const size_t at = pending_.size();
  pending_.resize(at + 8 + page_size_);
  uint8_t* rec = pending_.data() + at;
  StoreU32(rec, page);
  std::memcpy(rec + 4, bytes, page_size_);
  StoreU32(rec + 4 + page_size_, RecordChecksum(salt_, rec, rec + 4, page_size_));
}

void JournalWriter::Sync() {
  const bool fresh = file_ == nullptr;
  if (fresh) {
    file_ = fs_.OpenFile(path_, platform::OpenMode::kCreate);
    std::array<uint8_t, kHeaderSize> h{};
    std::memcpy(h.data(), kMagic, sizeof kMagic);
    StoreU32(h.data() + 8, page_size_);
    StoreU32(h.data() + 12, salt_);
    StoreU64(h.data() + 16, original_size_);
    StoreU32(h.data() + 28, Crc32(salt_, h.data(), 28));
    // The header goes out with the first records, in one write and under one sync.
    pending_.insert(pending_.begin(), h.begin(), h.end());
  }
  if (!pending_.empty()) {
    file_->WriteAt(end_, pending_.data(), pending_.size());
    end_ += pending_.size();
    pending_.clear();
  }
  file_->Sync();
  // A new file's name must be on the disk too, or a crash could lose the journal itself.
  if (fresh) fs_.SyncDir(FolderOf(path_));
}

void JournalWriter::Remove() {
  if (file_ == nullptr) return;
  file_.reset();
  fs_.DeleteFile(path_);
  // Gone from the folder, the journal can no longer undo the transaction: it is committed even
  // should the folder's sync fail (then a power failure could at worst bring the journal back,
  // and the next open would roll back a transaction reported as done, never tear one).
  try {
    fs_.SyncDir(FolderOf(path_));
  } catch (const platform::FsError&) {
  }
}

JournalOutcome RollBackJournal(platform::FileSystem& fs, const std::string& db_path,
                               platform::RandomAccessFile& db) {
  const std::string path = JournalPath(db_path);
  if (!fs.FileExists(path)) return JournalOutcome::kNone;
  bool torn = true;
  {
    auto j = fs.OpenFile(path, platform::OpenMode::kRead);
    const uint64_t size = j->Size();
    std::array<uint8_t, kHeaderSize> h{};
    uint32_t page_size = 0, salt = 0;
    uint64_t original_size = 0;
    if (size >= kHeaderSize) {
      j->ReadAt(0, h.data(), h.size());
      salt = LoadU32(h.data() + 12);
      torn = std::memcmp(h.data(), kMagic, sizeof kMagic) != 0 ||
             LoadU32(h.data() + 28) != Crc32(salt, h.data(), 28);
      page_size = LoadU32(h.data() + 8);
      original_size = LoadU64(h.data() + 16);
    }
    if (!torn) {
      if (page_size != 2048 && page_size != 4096) {
        throw JetError(path + ": the journal's page size " + std::to_string(page_size) +
                       " is not a database's; move it away only if the database is not damaged");
      }
      std::vector<uint8_t> rec(8 + page_size);
      for (uint64_t at = kHeaderSize; at + rec.size() <= size; at += rec.size()) {
        j->ReadAt(at, rec.data(), rec.size());
        if (LoadU32(rec.data() + 4 + page_size) != RecordChecksum(salt, rec.data(), rec.data() + 4, page_size)) {
          break;
        }
        const uint64_t offset = static_cast<uint64_t>(LoadU32(rec.data())) * page_size;
        if (offset + page_size > original_size) continue;  // past the old end: cut off below
        db.WriteAt(offset, rec.data() + 4, page_size);
      }
      if (db.Size() != original_size) db.Truncate(original_size);
      db.Sync();
    }
  }
  fs.DeleteFile(path);
  fs.SyncDir(FolderOf(path));
  return torn ? JournalOutcome::kTorn : JournalOutcome::kRolledBack;
}

}  // namespace jet
