// The header's masked region: the settings a writer stores masked read back.
#include "jet/header.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/error.h"

namespace {

// Builds a zeroed page of the version's size, writes the fields in plain form and masks them last.
// Masking earlier would leave the later writes unmasked, and ParseHeader would then read wrong
// settings.
std::vector<uint8_t> Page0(jet::JetVersion v) {
  const jet::Format& f = jet::FormatFor(v);
  std::vector<uint8_t> p(f.page_size, 0);
  const std::string magic = "Standard Jet DB";
  std::copy(magic.begin(), magic.end(), p.begin() + 4);
  p[1] = 1;
  p[0x14] = v == jet::JetVersion::kJet4 ? 1 : 0;
  // Low byte first: 0x04E2 is 4 * 256 + 226 = 1250.
  p[f.header_code_page_offset] = 0xE2;  // 1250
  p[f.header_code_page_offset + 1] = 0x04;
  p[f.header_sort_order_offset] = 0x05;  // 0x405, Czech
  p[f.header_sort_order_offset + 1] = 0x04;
  jet::ApplyHeaderMask(v, p);
  return p;
}

TEST(JetHeader, MaskedSettingsReadBackForBothVersions) {
  for (jet::JetVersion v : {jet::JetVersion::kJet3, jet::JetVersion::kJet4}) {
    const jet::DatabaseHeader h = jet::ParseHeader(Page0(v));
    EXPECT_EQ(h.version, v);
    EXPECT_EQ(h.code_page, 1250);
    EXPECT_EQ(h.sort_order, 0x405);
  }
}

TEST(JetHeader, ThePageMustBeWhole) {
  std::vector<uint8_t> p = Page0(jet::JetVersion::kJet4);
  // 1000 bytes still hold the signature and version byte, so the page is refused for its length,
  // not for a foreign start.
  p.resize(1000);
  EXPECT_THROW(jet::ParseHeader(p), jet::JetError);
}

}  // namespace
