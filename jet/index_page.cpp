/*
 * Converts index pages between their stored bytes and two forms in memory. DecodeIndexPageInto
 * copies the entries into an IndexPage, which can be changed freely and which EncodeIndexPage lays
 * out again from nothing. IndexPageView keeps only offsets and reads entries where they lie;
 * InsertInPlace and RemoveInPlace use those offsets to shift a leaf's bytes directly, and return
 * false when the page needs the decoded route. Both forms rest on one list of starts: 0 for the
 * first entry, then each bitmap mark, the last being the end of the data. After an in-place change
 * the old view's offsets no longer fit the page.
 */
#include "jet/index_page.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "jet/error.h"

namespace jet {
namespace {

// The header offsets come from the format table; the size of the prefix length and the place
// of the level byte differ between versions and are only needed here.
constexpr IndexPageLayout LayoutOf(const Format& f, uint32_t prefix_size, uint32_t level) {
  return IndexPageLayout{.free_space = 2, .owner = 4, .prev = f.index_prev_page_offset,
                         .next = f.index_next_page_offset, .tail = f.index_tail_page_offset,
                         .prefix_length = f.index_prefix_length_offset, .prefix_size = prefix_size,
                         .level = level, .bitmap = f.index_bitmap_offset, .entries = f.index_entries_offset};
}
constexpr IndexPageLayout kJet3Layout = LayoutOf(FormatFor(JetVersion::kJet3), 1, 21);
constexpr IndexPageLayout kJet4Layout = LayoutOf(FormatFor(JetVersion::kJet4), 2, 0x1A);
// The bitmap runs up to the entries and needs a bit for each data offset and for the end. In Jet 4
// it has 0x1E0 - 0x1B = 453 bytes, or 3624 bits, for the 3616 bytes left on a 4096-byte page. A
// changed format table fails here at compile time.
static_assert(kJet4Layout.prev == 0x0C && kJet4Layout.bitmap == 0x1B && kJet4Layout.entries == 0x1E0);
static_assert(kJet3Layout.prev == 8 && kJet3Layout.bitmap == 0x16 && kJet3Layout.entries == 0xF8);

constexpr uint32_t kRowPointerSize = 4;
constexpr uint32_t kChildPointerSize = 4;

// Bytes that follow the key: 4 on a leaf, 8 on a node.
inline uint32_t PointerSize(bool leaf) { return leaf ? kRowPointerSize : kRowPointerSize + kChildPointerSize; }

// Writes the entry whole; leaving out the prefix is up to the caller. Page 0x012345, row 7 becomes
// 01 23 45 07 after the key.
void AppendEntryBytes(const IndexEntry& e, bool leaf, std::vector<uint8_t>& out) {
  out.insert(out.end(), e.key.begin(), e.key.end());
  out.push_back(static_cast<uint8_t>(e.row.page >> 16));
  out.push_back(static_cast<uint8_t>(e.row.page >> 8));
  out.push_back(static_cast<uint8_t>(e.row.page));
  out.push_back(e.row.row);
  if (!leaf) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(e.child >> shift));
  }
}

// The prefix every entry shares, kept inside the shortest key so that no entry is left empty
// (and within what the version's prefix field holds).
size_t SharedPrefix(std::span<const IndexEntry> entries, size_t limit) {
  // A lone entry is stored whole, so there is nothing to share.
  if (entries.size() < 2) return 0;
  size_t n = std::min(limit, entries.front().key.size());
  for (const IndexEntry& e : entries) n = std::min(n, e.key.size());
  const std::vector<uint8_t>& first = entries.front().key;
  for (size_t i = 1; i < entries.size() && n > 0; ++i) {
    const std::vector<uint8_t>& k = entries[i].key;
    if (std::memcmp(k.data(), first.data(), n) == 0) continue;  // the usual case: the prefix holds
    // n only shrinks, so it stays within every key's length. Keys 7F 10 20 and 7F 10 30 start with
    // n = 3 and leave with n = 2.
    size_t m = 0;
    while (m < n && k[m] == first[m]) ++m;
    n = m;
  }
  return n;
}

// The largest length the prefix field can hold; a longer shared run is cut to this, since the
// field would otherwise wrap.
size_t PrefixLimit(const Format& format) {
  return IndexLayoutFor(format.version).prefix_size == 1 ? 0xFF : 0xFFFF;
}

}  // namespace

const IndexPageLayout& IndexLayoutFor(JetVersion version) {
  return version == JetVersion::kJet3 ? kJet3Layout : kJet4Layout;
}

// Bytes compare as unsigned, and a key that is a prefix of another comes first: 7F 01 sorts before
// 7F 01 00. The n > 0 test keeps memcmp away from the null pointer an empty span may carry.
int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The child page takes no part, as in operator==, so a leaf entry and the node entry that repeats
// it compare equal. The std::lower_bound searches in IndexTree depend on this order.
std::strong_ordering operator<=>(const IndexEntry& a, const IndexEntry& b) {
  const int c = CompareKeys(a.key, b.key);
  if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.row.page != b.row.page) return a.row.page <=> b.row.page;
  return a.row.row <=> b.row.row;
}

bool IsIndexPage(const Bytes& page) {
  if (page.size() == 0) return false;
  const uint8_t type = page.data()[0];
  return type == static_cast<uint8_t>(PageType::kIndexLeaf) ||
         type == static_cast<uint8_t>(PageType::kIndexNode);
}

IndexPage DecodeIndexPage(const Bytes& b, const Format& format) {
  IndexPage p;
  DecodeIndexPageInto(b, format, p);
  return p;
}

// Builds the list of starts from the bitmap, then cuts the data at those offsets and puts the
// prefix back in front of each entry after the first. All fields of p are overwritten, so nothing
// from the page decoded before survives.
void DecodeIndexPageInto(const Bytes& b, const Format& format, IndexPage& p) {
  const IndexPageLayout& L = IndexLayoutFor(format.version);
  const uint32_t page = b.page();
  if (!IsIndexPage(b)) ThrowPageError(page, "not an index page");
  p.leaf = b.U8(0, "page type") == static_cast<uint8_t>(PageType::kIndexLeaf);
  p.stored_free = b.U16(L.free_space, "index free space");
  p.owner = b.U32(L.owner, "index owner");
  p.prev = b.U32(L.prev, "index previous page");
  p.next = b.U32(L.next, "index next page");
  p.tail = b.U32(L.tail, "index tail page");
  const uint16_t prefix = L.prefix_size == 1 ? b.U8(L.prefix_length, "index prefix length")
                                              : b.U16(L.prefix_length, "index prefix length");
  p.level = b.U8(L.level, "index level");
  // Only a guess: IndexTree::Load replaces it by comparing the page number with the tree's root.
  // It matters because SharesPrefix decides from it how the page is encoded.
  p.root = p.prev == 0 && p.next == 0;

  const Bytes bitmap = b.Sub(L.bitmap, L.entries - L.bitmap, "index bitmap");
  const uint32_t data_size = static_cast<uint32_t>(b.size()) - L.entries;
  // Kept from one decoding to the next: a page-sized buffer each time costs more than the rest.
  thread_local std::vector<uint32_t> starts;
  starts.assign(1, 0);
  for (uint32_t i = 0; i < bitmap.size(); ++i) {
    // byte & (byte - 1) drops the lowest set bit, so the marks come out in ascending order. Bitmap
    // byte 2 holding 0x12 has bits 1 and 4 set and gives offsets 17 and 20.
    for (uint32_t byte = bitmap.data()[i]; byte != 0; byte &= byte - 1) {
      const uint32_t at = 8 * i + static_cast<uint32_t>(std::countr_zero(byte));
      // An offset equal to data_size is valid: it is the end mark of a completely full page.
      if (at > data_size) ThrowPageError(page, "index bitmap marks an entry beyond the page");
      starts.push_back(at);
    }
  }
  const uint32_t used = starts.back();
  // Computed from the end mark, independently of stored_free, so a caller can compare the two.
  p.actual_free = data_size - used;
  const uint32_t pointers = PointerSize(p.leaf);
  const uint8_t* data = b.data() + L.entries;
  // starts[1] is the length of the first entry, from which the prefix bytes are taken for the
  // others.
  if (starts.size() > 1 && prefix > starts[1]) ThrowPageError(page, "index prefix longer than the first entry");
  // Entries left from an earlier page keep their key buffers for the new ones.
  p.entries.resize(starts.size() - 1);
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    const uint32_t from = starts[i], raw = starts[i + 1] - starts[i];
    const size_t shared = i == 0 ? 0 : prefix;
    const size_t total = shared + raw;
    // At least one key byte must remain besides the pointers; this also keeps total - pointers
    // below from wrapping.
    if (total < pointers + 1) ThrowPageError(page, "index entry " + std::to_string(i) + " too short");
    // The entry's bytes: the shared prefix (from the first entry), then its own.
    auto at = [&](size_t k) { return k < shared ? data[k] : data[from + (k - shared)]; };
    IndexEntry& e = p.entries[i];
    const size_t k = total - pointers;
    // The prefix may cover the whole key and run on into the pointers. On a leaf with prefix 10
    // and 2 bytes of its own, total is 12 and k is 8: the key is the first 8 prefix bytes, and the
    // row pointer takes 2 bytes from the prefix and 2 from the entry.
    if (k <= shared) {
      e.key.assign(data, data + k);
    } else {
      e.key.resize(k);
      std::copy(data, data + shared, e.key.begin());
      std::copy(data + from, data + from + (k - shared), e.key.begin() + static_cast<std::ptrdiff_t>(shared));
    }
    e.row.page = static_cast<uint32_t>(at(k)) << 16 | static_cast<uint32_t>(at(k + 1)) << 8 | at(k + 2);
    e.row.row = at(k + 3);
    e.child = p.leaf ? 0
                     : static_cast<uint32_t>(at(k + 4)) << 24 | static_cast<uint32_t>(at(k + 5)) << 16 |
                           static_cast<uint32_t>(at(k + 6)) << 8 | at(k + 7);
  }
}

// Must agree with what EncodeIndexPage writes, since the tree decides from it whether to split or
// merge. Three leaf entries with 10-byte keys sharing 6 bytes take 3 * 14 - 2 * 6 = 30 bytes.
uint32_t EncodedEntriesSize(std::span<const IndexEntry> entries, bool leaf, bool share_prefix,
                            const Format& format) {
  const size_t prefix = share_prefix ? SharedPrefix(entries, PrefixLimit(format)) : 0;
  size_t total = 0;
  for (const IndexEntry& e : entries) total += e.key.size() + PointerSize(leaf);
  if (!entries.empty()) total -= prefix * (entries.size() - 1);
  return static_cast<uint32_t>(total);
}

bool SharesPrefix(const IndexPage& page, const Format& format) {
  return format.version == JetVersion::kJet3 || !page.root;
}

uint32_t IndexPageCapacity(const Format& format) {
  return format.page_size - IndexLayoutFor(format.version).entries;
}

// The data is put together in a buffer first, so the throw for too many entries comes before out
// is touched. p.root must be right, as it decides whether the prefix is shared. The entries are
// written in the order given, not sorted.
void EncodeIndexPage(const IndexPage& p, const Format& format, std::span<uint8_t> out) {
  const IndexPageLayout& L = IndexLayoutFor(format.version);
  const uint32_t capacity = IndexPageCapacity(format);
  const size_t prefix = SharesPrefix(p, format) ? SharedPrefix(p.entries, PrefixLimit(format)) : 0;
  std::vector<uint8_t> data;
  std::vector<uint32_t> starts;
  std::vector<uint8_t> bytes;
  data.reserve(capacity);
  starts.reserve(p.entries.size());
  for (size_t i = 0; i < p.entries.size(); ++i) {
    bytes.clear();
    AppendEntryBytes(p.entries[i], p.leaf, bytes);
    // The first entry's start is implied, so marks begin with the second entry. With the end mark
    // added below, a page has as many marks as entries, and an empty page has none.
    if (i > 0) starts.push_back(static_cast<uint32_t>(data.size()));
    data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i == 0 ? 0 : prefix), bytes.end());
  }
  if (data.size() > capacity) throw JetError("index entries do not fit on one page");
  if (!p.entries.empty()) starts.push_back(static_cast<uint32_t>(data.size()));

  // Clears the old marks, which the |= below would otherwise keep, and the space behind the data.
  std::fill(out.begin(), out.end(), uint8_t{0});
  out[0] = static_cast<uint8_t>(p.leaf ? PageType::kIndexLeaf : PageType::kIndexNode);
  out[1] = 1;
  StoreU16(&out[L.free_space], static_cast<uint16_t>(capacity - data.size()));
  StoreU32(&out[L.owner], p.owner);
  StoreU32(&out[L.prev], p.prev);
  StoreU32(&out[L.next], p.next);
  StoreU32(&out[L.tail], p.tail);
  if (L.prefix_size == 1) {
    out[L.prefix_length] = static_cast<uint8_t>(prefix);
  } else {
    StoreU16(&out[L.prefix_length], static_cast<uint16_t>(prefix));
  }
  out[L.level] = p.level;
  for (uint32_t s : starts) out[L.bitmap + s / 8] |= static_cast<uint8_t>(1u << (s % 8));
  std::copy(data.begin(), data.end(), out.begin() + L.entries);
}

}  // namespace jet

namespace jet {

IndexPageView::IndexPageView(ByteSpan page, uint32_t number, const Format& format) {
  starts_.reserve(512);
  Reset(page, number, format);
}

// The view points into page and does not own it, so those bytes must outlive its use or be
// replaced through Rebind. A throw leaves the view partly changed; it needs another Reset before
// it is used again.
void IndexPageView::Reset(ByteSpan page, uint32_t number, const Format& format) {
  number_ = number;
  starts_.clear();
  const IndexPageLayout& L = IndexLayoutFor(format.version);
  const Bytes b(page, number);
  if (!IsIndexPage(b)) ThrowPageError(number, "not an index page");
  leaf_ = page[0] == static_cast<uint8_t>(PageType::kIndexLeaf);
  owner_ = b.U32(L.owner, "index owner");
  prev_ = b.U32(L.prev, "index previous page");
  next_ = b.U32(L.next, "index next page");
  tail_ = b.U32(L.tail, "index tail page");
  prefix_ = L.prefix_size == 1 ? b.U8(L.prefix_length, "index prefix length")
                               : b.U16(L.prefix_length, "index prefix length");
  data_ = b.Sub(L.entries, page.size() - L.entries, "index entries").span();
  entries_offset_ = L.entries;
  starts_.push_back(0);
  const uint32_t data_size = static_cast<uint32_t>(data_.size());
  for (uint32_t i = L.bitmap; i < L.entries; ++i) {
    for (uint32_t byte = page[i]; byte != 0; byte &= byte - 1) {
      const uint32_t at = 8 * (i - L.bitmap) + static_cast<uint32_t>(std::countr_zero(byte));
      if (at > data_size) ThrowPageError(number, "index bitmap marks an entry beyond the page");
      starts_.push_back(at);
    }
  }
  // No mark means no entry, and an empty list stands for that.
  if (starts_.size() == 1) starts_.clear();
  if (!starts_.empty() && prefix_ > starts_[1]) ThrowPageError(number, "index prefix longer than the first entry");
}

// Doubles the start at pos, then moves everything behind it. Starts {0, 14, 20} with pos 1 and add
// 6 become {0, 14, 14, 20}, then {0, 14, 20, 26}. With pos equal to size() the end mark is
// doubled, so appending works the same way.
void IndexPageView::Inserted(ByteSpan page, size_t pos, uint32_t add) {
  Rebind(page);
  starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(pos), starts_[pos]);
  for (size_t i = pos + 1; i < starts_.size(); ++i) starts_[i] += add;
}

// The parts point into the page or into scratch_, so a result may be overwritten by the next Split
// on this view. Because of scratch_, even the const lookups must not run on one view from two
// threads.
IndexPageView::Parts IndexPageView::Split(size_t i) const {
  const size_t pointers = PointerSize(leaf_);
  const ByteSpan head = i > 0 ? data_.first(prefix_) : ByteSpan();
  const ByteSpan own = data_.subspan(starts_[i], starts_[i + 1] - starts_[i]);
  if (head.size() + own.size() < pointers + 1) {
    ThrowPageError(number_, "index entry " + std::to_string(i) + " too short");
  }
  // Exactly pointers bytes is enough: rest is then empty and the key is the head alone.
  if (own.size() >= pointers) {
    return Parts{head, own.first(own.size() - pointers), own.data() + own.size() - pointers};
  }
  scratch_.assign(head.begin(), head.end());
  scratch_.insert(scratch_.end(), own.begin(), own.end());
  const size_t k = scratch_.size() - pointers;
  return Parts{ByteSpan(), ByteSpan(scratch_).first(k), scratch_.data() + k};
}

int IndexPageView::CompareKey(const Parts& e, std::span<const uint8_t> key) {
  const size_t n = std::min(e.head.size(), key.size());
  if (n > 0) {
    const int c = std::memcmp(e.head.data(), key.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // key is a proper prefix of the head: the entry's key is the longer.
  if (key.size() < e.head.size()) return 1;
  return CompareKeys(e.rest, key.subspan(e.head.size()));
}

// A default RowId finds the first entry of a key, which is how IndexTree::ContainsKey uses it.
size_t IndexPageView::LowerBound(std::span<const uint8_t> key, RowId row) const {
  // Entry i against (key, row), in index order.
  auto compare = [&](size_t i) {
    const Parts e = Split(i);
    int c = CompareKey(e, key);
    if (c == 0) {
      const uint8_t* p = e.pointers;
      const uint32_t page = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
      const uint8_t r = p[3];
      c = page != row.page ? (page < row.page ? -1 : 1) : (r != row.row ? (r < row.row ? -1 : 1) : 0);
    }
    return c;
  };
  size_t lo = 0, hi = size();
  // Entries arriving in key order (autonumbers, rows of one key) go after the last: that is
  // looked at first.
  if (hi > 0) {
    if (compare(hi - 1) < 0) return hi;
    // The last entry is now known not to come before the target, so it is itself a possible answer
    // and needs no second comparison.
    --hi;
  }
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (compare(mid) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Ignores the row, so IndexTree can ask whether a neighbouring entry has the same key.
bool IndexPageView::KeyEquals(size_t i, std::span<const uint8_t> key) const {
  return CompareKey(Split(i), key) == 0;
}

RowId IndexPageView::Row(size_t i) const {
  const uint8_t* p = Split(i).pointers;
  return RowId{static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2], p[3]};
}

// For node pages only: a leaf entry ends after four pointer bytes, and this would read past it.
// IndexTree::Descend tests leaf() first.
uint32_t IndexPageView::Child(size_t i) const {
  const uint8_t* p = Split(i).pointers;
  return static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 |
         static_cast<uint32_t>(p[6]) << 8 | p[7];
}

// The key must be at least as long as the prefix, or the subtraction wraps; InsertInPlace checks
// that first. A 10-byte key under a 6-byte prefix adds 8 bytes.
uint32_t InPlaceEntrySize(const IndexPageView& view, const IndexEntry& entry) {
  return static_cast<uint32_t>(entry.key.size() + kRowPointerSize) - view.prefix();
}

// page must hold the same bytes the view was built from, though it may be a copy. Only the view's
// stored numbers are used, not its entry bytes. All refusals come before the first write.
bool InsertInPlace(std::span<uint8_t> page, const Format& format, const IndexPageView& view, size_t pos,
                   const IndexEntry& entry) {
  // A new first entry would have to be stored whole and the old one cut down to its own part,
  // which this shift cannot do.
  if (!view.leaf() || pos == 0 || view.size() == 0) return false;
  const IndexPageLayout& L = IndexLayoutFor(format.version);
  const uint32_t prefix = view.prefix();
  if (entry.key.size() < prefix) return false;
  // The entry must share the prefix, which the first entry holds in full.
  if (!std::equal(entry.key.begin(), entry.key.begin() + prefix, page.begin() + L.entries)) return false;
  const uint32_t add = InPlaceEntrySize(view, entry);
  const uint32_t used = view.used();
  if (used + add > IndexPageCapacity(format)) return false;
  const uint32_t at = pos < view.size() ? view.start(pos) : used;
  uint8_t* data = page.data() + L.entries;
  std::memmove(data + at + add, data + at, used - at);
  uint8_t* out = std::copy(entry.key.begin() + prefix, entry.key.end(), data + at);
  out[0] = static_cast<uint8_t>(entry.row.page >> 16);
  out[1] = static_cast<uint8_t>(entry.row.page >> 8);
  out[2] = static_cast<uint8_t>(entry.row.page);
  out[3] = entry.row.row;
  // Entries from pos on start `add` bytes later; the new one starts where entry pos did. The
  // marks before it stay.
  uint8_t* bitmap = page.data() + L.bitmap;
  const uint32_t bitmap_size = L.entries - L.bitmap;
  // Keeps the marks below at within its byte: for at = 14 the mask is 0x3F, which leaves offsets 8
  // to 13.
  bitmap[at / 8] &= static_cast<uint8_t>((1u << (at % 8)) - 1);
  std::fill(bitmap + at / 8 + 1, bitmap + bitmap_size, uint8_t{0});
  auto mark = [&](uint32_t s) { bitmap[s / 8] |= static_cast<uint8_t>(1u << (s % 8)); };
  mark(at);
  // Runs through view.size() so that the end mark moves too. When appending, that is the only one
  // moved, and the old end becomes the new entry's start.
  for (size_t i = pos; i <= view.size(); ++i) mark(view.start(i) + add);
  StoreU16(&page[L.free_space], static_cast<uint16_t>(IndexPageCapacity(format) - used - add));
  return true;
}

// Like InsertInPlace, takes only numbers from the view, which must describe page as it is before
// the call.
bool RemoveInPlace(std::span<uint8_t> page, const Format& format, const IndexPageView& view, size_t pos) {
  if (!view.leaf() || pos + 1 >= view.size()) return false;
  const IndexPageLayout& L = IndexLayoutFor(format.version);
  const uint32_t used = view.used();
  uint8_t* data = page.data() + L.entries;
  if (pos == 0) {
    // The second entry becomes the first and is stored whole: the shared prefix (which the
    // old first entry begins with) and its own bytes; the rest keep leaving the prefix out.
    const uint32_t prefix = view.prefix();
    const uint32_t second = view.start(1);
    // With prefix 6 and a second entry at 14, cut is 8: the second entry's own bytes move to
    // offset 6, right behind the prefix bytes already there, and together they form a whole first
    // entry.
    const uint32_t cut = second - prefix;
    std::memmove(data + prefix, data + second, used - second);
    std::fill(data + used - cut, data + used, uint8_t{0});
    std::fill(page.begin() + L.bitmap, page.begin() + L.entries, uint8_t{0});
    // Starts at 2 because the old second entry now begins at 0, which has no mark.
    for (size_t i = 2; i <= view.size(); ++i) {
      const uint32_t s = view.start(i) - cut;
      page[L.bitmap + s / 8] |= static_cast<uint8_t>(1u << (s % 8));
    }
    StoreU16(&page[L.free_space], static_cast<uint16_t>(IndexPageCapacity(format) - used + cut));
    return true;
  }
  const uint32_t at = view.start(pos);
  const uint32_t cut = view.start(pos + 1) - at;
  std::memmove(data + at, data + at + cut, used - at - cut);
  // Unused space is left zero, as EncodeIndexPage leaves it.
  std::fill(data + used - cut, data + used, uint8_t{0});
  std::fill(page.begin() + L.bitmap, page.begin() + L.entries, uint8_t{0});
  auto mark = [&](uint32_t s) { page[L.bitmap + s / 8] |= static_cast<uint8_t>(1u << (s % 8)); };
  // The mark at pos is dropped and the following one lands in its place. Starts {0, 14, 22, 30}
  // without entry 1 become {0, 14, 22}, where 22 is the new end.
  for (size_t i = 1; i <= view.size(); ++i) {
    if (i < pos) mark(view.start(i));
    else if (i > pos) mark(view.start(i) - cut);
  }
  StoreU16(&page[L.free_space], static_cast<uint16_t>(IndexPageCapacity(format) - used + cut));
  return true;
}

}  // namespace jet
