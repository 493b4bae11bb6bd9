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
  std::vector<IndexEntry> entries;

  // As stored (decoding only): the free-space field and what the data leaves free.
  uint32_t stored_free = 0;
  uint32_t actual_free = 0;
};

// True for an index leaf or node page.
bool IsIndexPage(const Bytes& page);

// Decodes an index page. Throws "page N: ..." for a page that is not an index page or whose
// bitmap, prefix or entries do not fit.
IndexPage DecodeIndexPage(const Bytes& page, const Format& format);

// Whether the page's entries leave out their shared prefix. As Access 2000 does, the only page
// of a Jet 4 index (no siblings) stores every entry whole; other pages share all they can.
bool SharesPrefix(const IndexPage& page, const Format& format);
// Bytes the entries take on a page (shared prefix left out after the first when shared).
uint32_t EncodedEntriesSize(std::span<const IndexEntry> entries, bool leaf, bool share_prefix,
                            const Format& format);
// Room for entries on one page.
uint32_t IndexPageCapacity(const Format& format);

// Writes the page into out (page_size bytes), shared prefix chosen from the entries. Throws
// when the entries do not fit.
void EncodeIndexPage(const IndexPage& page, const Format& format, std::span<uint8_t> out);

}  // namespace jet
