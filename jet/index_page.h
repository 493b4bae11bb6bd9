// Index pages: the leaf pages (type 4) that hold one entry per indexed row and the node pages
// (type 3) above them.
//
// Header: page type, a constant 1, the free space (16-bit), the owning table definition page,
// the previous and next page of the same level, the tail page, the length of the prefix shared
// by every entry, and the page's level above the leaves (0 for a leaf). Then a bitmap that marks where
// each entry after the first begins (bit n: an entry begins n bytes after the first; the last
// set bit marks the end of the data), and the entries. Entries after the first leave out the
// shared prefix.
//
// An entry is its key (see index_key.h), the row it points at as a 24-bit page and an 8-bit
// row, big endian, and on a node page the child page, 32-bit big endian. A node entry repeats
// the last entry of its child; the node's last child is its tail page and has no entry.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/format.h"

namespace jet {

// Where the header fields of an index page are; the offsets differ between versions.
struct IndexPageLayout {
  uint32_t free_space = 2;
  uint32_t owner = 4;
  uint32_t prev = 0;
  uint32_t next = 0;
  uint32_t tail = 0;
  uint32_t prefix_length = 0;
  uint32_t prefix_size = 2;  // bytes of the prefix length
  uint32_t level = 0;
  uint32_t bitmap = 0;
  uint32_t entries = 0;
};
const IndexPageLayout& IndexLayoutFor(JetVersion version);

struct IndexEntry {
  std::vector<uint8_t> key;  // entry flag and column bytes, for every column
  RowId row;
  uint32_t child = 0;  // node pages only

  // Index order: the key bytes, then the row (page, then row number).
  friend std::strong_ordering operator<=>(const IndexEntry& a, const IndexEntry& b);
  friend bool operator==(const IndexEntry& a, const IndexEntry& b) {
    return a.key == b.key && a.row == b.row;
  }
};

// Index order of two keys alone.
int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b);

struct IndexPage {
  bool leaf = true;
  uint32_t owner = 0;  // table definition page
  uint32_t prev = 0;
  uint32_t next = 0;
  uint32_t tail = 0;
  uint8_t level = 0;
  // The index's root page (the page its definition names). Decoding guesses it from the
  // links: a page without siblings.
  bool root = false;
  std::vector<IndexEntry> entries;

  // As stored (decoding only): the free-space field and what the data leaves free.
  uint32_t stored_free = 0;
  uint32_t actual_free = 0;
};

// Deeper than any real index grows (a few levels hold millions of entries): a walk that goes
// further is following a loop or damage.
constexpr int kMaxIndexDepth = 32;

// True for an index leaf or node page.
bool IsIndexPage(const Bytes& page);

// Decodes an index page. Throws "page N: ..." for a page that is not an index page or whose
// bitmap, prefix or entries do not fit.
IndexPage DecodeIndexPage(const Bytes& page, const Format& format);
// The same into a page decoded before, whose entries' buffers are reused (no allocation an entry
// once they are large enough). On a throw, into is left half-filled.
void DecodeIndexPageInto(const Bytes& page, const Format& format, IndexPage& into);

// Whether the page's entries leave out their shared prefix. As Access 2000 does, the root of a
// Jet 4 index stores every entry whole; other pages share all they can.
bool SharesPrefix(const IndexPage& page, const Format& format);
// Read-only access to a page's entries in place, for walking down a tree without copying
// every entry. Throws as DecodeIndexPage does for a page whose bitmap or entries do not fit.
class IndexPageView {
 public:
  IndexPageView(ByteSpan page, uint32_t number, const Format& format);
  // Describes another page (or the same page's new bytes), reusing this view's memory.
  void Reset(ByteSpan page, uint32_t number, const Format& format);
  // Follows InsertInPlace at pos of an entry of add stored bytes, and describes page (the
  // changed bytes) from then on, without reading its bitmap again.
  void Inserted(ByteSpan page, size_t pos, uint32_t add);
  // Describes page, whose header and bitmap are those of the bytes this view was built from.
  void Rebind(ByteSpan page) { data_ = page.subspan(entries_offset_); }

  bool leaf() const { return leaf_; }
  uint32_t owner() const { return owner_; }
  uint32_t prev() const { return prev_; }
  uint32_t next() const { return next_; }
  uint32_t tail() const { return tail_; }
  uint32_t prefix() const { return prefix_; }
  size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  uint32_t used() const { return starts_.empty() ? 0 : starts_.back(); }
  // Where the entries begin on the page: the bytes before (header and bitmap) are all the view
  // depends on.
  uint32_t entries_offset() const { return entries_offset_; }
  // Offset of entry i's stored bytes from the first entry.
  uint32_t start(size_t i) const { return starts_[i]; }

  // Position of the first entry that does not come before (key, row), or size().
  size_t LowerBound(std::span<const uint8_t> key, RowId row) const;
  bool KeyEquals(size_t i, std::span<const uint8_t> key) const;
  RowId Row(size_t i) const;
  uint32_t Child(size_t i) const;

 private:
  // Entry i as stored: its key in two parts, head then rest (head the shared prefix the entry
  // leaves out), and its pointers. They lie on the page where they can; an entry whose pointers
  // reach into the prefix is put together in scratch_.
  struct Parts {
    ByteSpan head;
    ByteSpan rest;
    const uint8_t* pointers;
  };
  Parts Split(size_t i) const;
  // Entry i's key against key, as CompareKeys orders them.
  static int CompareKey(const Parts& e, std::span<const uint8_t> key);

  ByteSpan data_;  // from the first entry to the end of the page
  uint32_t entries_offset_ = 0;
  uint32_t number_;
  bool leaf_ = true;
  uint32_t owner_ = 0, prev_ = 0, next_ = 0, tail_ = 0, prefix_ = 0;
  std::vector<uint32_t> starts_;
  mutable std::vector<uint8_t> scratch_;
};

// Adds entry at position pos of a leaf page in place (pos as LowerBound gives it), when the
// entry keeps the page's shared prefix, is not its new first entry, and fits; false, with the
// page untouched, otherwise.
// Bytes InsertInPlace adds for entry on the page view describes.
uint32_t InPlaceEntrySize(const IndexPageView& view, const IndexEntry& entry);
bool InsertInPlace(std::span<uint8_t> page, const Format& format, const IndexPageView& view,
                   size_t pos, const IndexEntry& entry);

// Removes entry pos of a leaf page in place unless it is the last (which the parent repeats)
// or the only one; false, page untouched, otherwise. The shared prefix stays as it was.
bool RemoveInPlace(std::span<uint8_t> page, const Format& format, const IndexPageView& view, size_t pos);

// Bytes the entries take on a page (shared prefix left out after the first when shared).
uint32_t EncodedEntriesSize(std::span<const IndexEntry> entries, bool leaf, bool share_prefix,
                            const Format& format);
// Room for entries on one page.
uint32_t IndexPageCapacity(const Format& format);

// Writes the page into out (page_size bytes), shared prefix chosen from the entries. Throws
// when the entries do not fit.
void EncodeIndexPage(const IndexPage& page, const Format& format, std::span<uint8_t> out);

}  // namespace jet
