// Index pages as Access writes them: every index page of the shared files decodes and encodes
// back to the same entries and links, a Jet 4 page to Access's own bytes (header, bitmap and
// entries), and damaged pages are refused with the page named.
#include "jet/index_page.h"

#include <gtest/gtest.h>

#include <cstring>

#include "jet/error.h"
#include "tests/common/files.h"
#include "tests/common/fixtures.h"

namespace {

namespace fs = std::filesystem;

TEST(IndexPage, AccessPagesEncodeBackToTheirOwnBytes) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  int pages = 0, jet4_pages = 0, identical = 0;
  for (const auto& [dir, version] : {std::pair{"access/V2000", jet::JetVersion::kJet4},
                                      std::pair{"access/V1997", jet::JetVersion::kJet3}}) {
    const jet::Format& f = jet::FormatFor(version);
    const jet::IndexPageLayout& L = jet::IndexLayoutFor(version);
    for (const auto& entry : fs::directory_iterator(fixtures / dir)) {
      if (entry.path().extension() != ".mdb") continue;
      const std::string file = testing_support::ReadFileBytes(entry.path());
      for (size_t off = 0; off + f.page_size <= file.size(); off += f.page_size) {
        const auto* raw = reinterpret_cast<const uint8_t*>(file.data() + off);
        const uint32_t number = static_cast<uint32_t>(off / f.page_size);
        const jet::Bytes bytes(jet::ByteSpan(raw, f.page_size), number);
        if (!jet::IsIndexPage(bytes)) continue;
        SCOPED_TRACE(entry.path().filename().string() + " page " + std::to_string(number));
        const jet::IndexPage page = jet::DecodeIndexPage(bytes, f);
        std::vector<uint8_t> again(f.page_size);
        jet::EncodeIndexPage(page, f, again);
        const jet::IndexPage back = jet::DecodeIndexPage(jet::Bytes(jet::ByteSpan(again), number), f);
        ASSERT_EQ(back.entries.size(), page.entries.size());
        for (size_t i = 0; i < page.entries.size(); ++i) {
          ASSERT_TRUE(back.entries[i] == page.entries[i]);
          ASSERT_EQ(back.entries[i].child, page.entries[i].child);
        }
        EXPECT_EQ(back.prev, page.prev);
        EXPECT_EQ(back.next, page.next);
        EXPECT_EQ(back.tail, page.tail);
        EXPECT_EQ(back.level, page.level);
        ++pages;
        if (version != jet::JetVersion::kJet4) continue;
        ++jet4_pages;
        const uint32_t used = f.page_size - L.entries - page.stored_free;
        if (std::memcmp(again.data(), raw, L.entries + used) == 0) ++identical;
      }
    }
  }
  EXPECT_GT(pages, 100);
  // A few last pages of an index keep a shorter prefix than they could (Access left it as it
  // was when the page was made); every other page is Access's bytes exactly.
  EXPECT_GE(identical, jet4_pages - 8) << identical << " of " << jet4_pages << " Jet 4 pages byte-identical";
}

// Entries removed and added in place on Access's own leaves (with and without a shared
// prefix) leave exactly the entries that decoding and re-encoding would.
TEST(IndexPage, InPlaceChangesOnAccessLeaves) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  const jet::Format& f = jet::FormatFor(jet::JetVersion::kJet4);
  const std::string file = testing_support::ReadFileBytes(fixtures / "access/V2000/compIndexTestV2000.mdb");
  for (uint32_t number : {8u, 32u}) {  // a root leaf without prefix; a leaf sharing 3 bytes
    SCOPED_TRACE("page " + std::to_string(number));
    const auto* raw = reinterpret_cast<const uint8_t*>(file.data() + number * 4096u);
    const jet::IndexPage original = jet::DecodeIndexPage(jet::Bytes(jet::ByteSpan(raw, 4096), number), f);
    ASSERT_GT(original.entries.size(), 3u);
    for (size_t pos : {size_t{0}, size_t{1}, original.entries.size() / 2, original.entries.size() - 2}) {
      std::vector<uint8_t> page(raw, raw + 4096);
      const jet::IndexPageView view(jet::ByteSpan(page), number, f);
      ASSERT_TRUE(jet::RemoveInPlace(page, f, view, pos));
      jet::IndexPage want = original;
      want.entries.erase(want.entries.begin() + static_cast<std::ptrdiff_t>(pos));
      const jet::IndexPage got = jet::DecodeIndexPage(jet::Bytes(jet::ByteSpan(page), number), f);
      ASSERT_EQ(got.entries.size(), want.entries.size());
      for (size_t i = 0; i < want.entries.size(); ++i) ASSERT_TRUE(got.entries[i] == want.entries[i]) << pos << " " << i;
      EXPECT_EQ(got.stored_free, got.actual_free);
    }
    {
      // The last entry is its parent's: not removed in place.
      std::vector<uint8_t> page(raw, raw + 4096);
      const jet::IndexPageView view(jet::ByteSpan(page), number, f);
      EXPECT_FALSE(jet::RemoveInPlace(page, f, view, original.entries.size() - 1));
    }
    // A copy of entry 2 for another row goes in after it.
    std::vector<uint8_t> page(raw, raw + 4096);
    const jet::IndexPageView view(jet::ByteSpan(page), number, f);
    jet::IndexEntry added = original.entries[2];
    added.row.row = static_cast<uint8_t>(added.row.row + 1);
    const size_t pos = view.LowerBound(added.key, added.row);
    if (pos < original.entries.size() && original.entries[pos] == added) continue;  // row taken
    ASSERT_TRUE(jet::InsertInPlace(page, f, view, pos, added));
    jet::IndexPage want = original;
    want.entries.insert(want.entries.begin() + static_cast<std::ptrdiff_t>(pos), added);
    const jet::IndexPage got = jet::DecodeIndexPage(jet::Bytes(jet::ByteSpan(page), number), f);
    ASSERT_EQ(got.entries.size(), want.entries.size());
    for (size_t i = 0; i < want.entries.size(); ++i) ASSERT_TRUE(got.entries[i] == want.entries[i]) << i;
    EXPECT_EQ(got.stored_free, got.actual_free);
  }
}

TEST(IndexPage, DamagedPagesAreRefused) {
  const jet::Format& f = jet::FormatFor(jet::JetVersion::kJet4);
  jet::IndexPage p;
  p.owner = 5;
  p.root = true;  // entries stored whole
  for (uint8_t i = 0; i < 3; ++i) {
    jet::IndexEntry e;
    e.key = {0x7f, 0x10, i};
    e.row = jet::RowId{9, i};
    p.entries.push_back(e);
  }
  std::vector<uint8_t> good(f.page_size);
  jet::EncodeIndexPage(p, f, good);
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* message;
  };
  const std::vector<Damage> cases = {
      {"data page", [](std::vector<uint8_t>& b) { b[0] = 0x01; }, "page 7: not an index page"},
      {"prefix too long", [](std::vector<uint8_t>& b) { b[0x18] = 40; }, "index prefix longer than the first entry"},
      {"entry too short", [](std::vector<uint8_t>& b) { b[0x1B] |= 0x02; }, "index entry 0 too short"},
      {"bitmap past the page", [](std::vector<uint8_t>& b) { b[0x1DF] = 0x80; }, "beyond the page"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> b = good;
    d.apply(b);
    try {
      jet::DecodeIndexPage(jet::Bytes(jet::ByteSpan(b), 7), f);
      ADD_FAILURE() << "decoded";
    } catch (const jet::JetError& e) {
      EXPECT_NE(std::string(e.what()).find(d.message), std::string::npos) << e.what();
    }
  }
  // More entries than a page holds are refused rather than cut short.
  for (uint32_t i = 0; i < 1000; ++i) {
    jet::IndexEntry e = p.entries.back();
    e.row.page = 100 + i;
    p.entries.push_back(e);
  }
  EXPECT_THROW(jet::EncodeIndexPage(p, f, good), jet::JetError);
}

}  // namespace
